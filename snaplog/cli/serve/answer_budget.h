// What serve's large answers (a page, /api/data) may hold in memory,
// whatever --points is: one answer at most a share of its own (its points
// cut to fit its columns), all of them at once at most a total; an answer
// over the total waits outside (503 with Retry-After). Each answer holds its
// reservation until it has been written whole or its client left.
#pragma once

#include <cstddef>
#include <memory>
#include <mutex>

namespace snaplog::cli {

// Thrown while the answers being made and written already hold the total.
struct AnswersBusy {};

class AnswerBudget {
public:
    AnswerBudget(std::size_t per_answer, std::size_t total)
        : per_answer_(per_answer), total_(total) {}

    // The memory an answer of `points` points of `columns` columns holds at
    // its most, about: its samplers, its series and its text, twice.
    static std::size_t bytes_of(std::size_t points, std::size_t columns) {
        return points * (columns + 1) * bytes_per_value;
    }

    // At most `points`, as many as keep an answer of `columns` columns
    // within one answer's share (at least 10).
    std::size_t points_for(std::size_t points, std::size_t columns) const {
        const std::size_t fit = per_answer_ / ((columns + 1) * bytes_per_value);
        return points < fit ? points : (fit < 10 ? 10 : fit);
    }

    // Reserves what an answer of `points` x `columns` holds, until the last
    // copy of the returned handle is gone. Throws AnswersBusy when the
    // answers at hand would then hold more than the total.
    std::shared_ptr<const void> reserve(std::size_t points, std::size_t columns) {
        const std::size_t bytes = bytes_of(points, columns);
        std::lock_guard lock(state_->mutex);
        if (state_->used > 0 && state_->used + bytes > total_) {
            throw AnswersBusy{};
        }
        state_->used += bytes;
        return std::shared_ptr<const void>(nullptr, [state = state_, bytes](const void*) {
            std::lock_guard held(state->mutex);
            state->used -= bytes;
        });
    }

    std::size_t per_answer() const { return per_answer_; }

private:
    // Measured: 1,000,000 points of 4 columns held some 400 MB at their most.
    static constexpr std::size_t bytes_per_value = 80;

    struct State {
        std::mutex mutex;
        std::size_t used = 0;
    };
    std::size_t per_answer_;
    std::size_t total_;
    std::shared_ptr<State> state_ = std::make_shared<State>();
};

} // namespace snaplog::cli
