// The scan simulator: checking a program against the module and the data
// table, and running it scan after scan.
#include "tlmhost/simulator.h"

#include "tlmhost/address_notation.h"

#include <algorithm>
#include <stdexcept>
#include <thread>

namespace tlmhost {

namespace {

// Checks a parsed program against the module and the data table, then runs it scan after scan. All
// checking happens in prepare, which gathers messages in the caller's list and returns a Simulator
// only if it added none. One scan applies the due table actions, writes the generated values and
// runs the rungs, and count reads back what each rung stored. run_scans paces those scans and ends
// them at a limit or on a stop request. Files can go and come back during a run, so targets are
// kept as file, element and word numbers and looked up again in each scan.
std::string file_name(char prefix, uint32_t file) {
    return std::string(1, prefix) + std::to_string(file);
}

// The names of a list, "A, B and C".
template <typename T, typename F> std::string name_list(const std::vector<T>& items, F name) {
    // The last item gets " and ", the others after the first get ", ", so two items read "A and
    // B". An empty list gives "none", which still reads well inside "(it has ...)".
    std::string out;
    for (size_t i = 0; i < items.size(); ++i) {
        out += i == 0 ? "" : (i + 1 == items.size() ? " and " : ", ");
        out += name(items[i]);
    }
    return out.empty() ? "none" : out;
}

// An address that a rung needs in every scan: a cell or a condition bit.
struct Operand {
    unsigned rung_line;
    std::string what; // "the ErrCode: cell", "the condition bit"
    std::string address;
    bool present = true; // in the table as it stands after the actions so far
};

} // namespace

// Configures the caller's table itself, also when the result is null because of errors. The
// simulator goes on working on that same table, so the table must outlive it.
std::unique_ptr<Simulator> Simulator::prepare(const Program& program, const Module& module,
                                              DataTable& table, std::vector<std::string>& errors) {
    // The list may already hold messages from earlier checks, so success is judged by whether it
    // grew, not by whether it is empty.
    const size_t errors_before = errors.size();
    const auto fail = [&](unsigned line, const std::string& message) {
        errors.push_back(program.where(line, message));
    };
    std::unique_ptr<Simulator> sim(new Simulator(table));

    // The files must exist before any address below is parsed, since parsing asks the table. A
    // refused file doesn't end the checks, so one call reports as much as it can.
    for (const ProgramFile& f : program.files) {
        try {
            table.configure(f.spec);
        } catch (const std::invalid_argument& e) {
            fail(f.line, e.what());
        }
    }

    // Parses an address for a target; false (reported) when refused.
    const auto target_of = [&](unsigned line, const std::string& what, const std::string& text,
                               Target& out) {
        BINADDR a{};
        std::string why;
        if (!table.parse(text, a, &why)) {
            fail(line, what + text + ": " + why);
            return false;
        }
        // A negative bit means that the address names a whole word. On a refused address this line
        // isn't reached and out keeps its old value.
        out = {static_cast<uint32_t>(a.file), static_cast<uint32_t>(a.element),
               static_cast<uint32_t>(a.word), a.bit, a.section == SFT_FLOAT};
        return true;
    };

    for (const ProgramSet& s : program.sets) {
        Target t;
        if (target_of(s.line, "set ", s.address, t)) {
            sim->sets_.push_back({s.address, t, Generator(s.generator)});
        }
    }

    std::vector<Operand> operands;
    for (const ProgramRung& pr : program.rungs) {
        const Instruction* in = module.instruction(fold_upper(pr.instruction));
        if (in == nullptr) {
            fail(pr.line,
                 "the module has no instruction \"" + pr.instruction + "\" (it has " +
                     name_list(module.instructions(), [](const Instruction& i) { return i.name; }) +
                     ")");
            continue;
        }
        const auto param_list = [&] {
            return name_list(in->params, [](const PARMDEF& p) { return parameter_name(p); });
        };
        // Indexed like the instruction's parameters, whatever order the program gives them in. An
        // empty string means not given yet; the tests for a repeated and for a missing parameter
        // both rest on that.
        std::vector<std::string> cells(in->params.size());
        bool ok = true;
        for (const ProgramCell& cell : pr.cells) {
            size_t k = 0;
            // Both labels are folded, so upper and lower case don't matter. k equal to the size
            // afterwards means no match.
            while (k < in->params.size() &&
                   fold_upper(parameter_name(in->params[k])) != fold_upper(cell.label)) {
                ++k;
            }
            if (k == in->params.size()) {
                fail(pr.line, in->name + " has no parameter " + cell.label + " (it has " +
                                  param_list() + ")");
                ok = false;
                continue;
            }
            const std::string label = parameter_name(in->params[k]);
            if (!cells[k].empty()) {
                fail(pr.line, label + " given twice");
                ok = false;
                continue;
            }
            cells[k] = cell.address;
            Target t;
            const bool parsed = target_of(pr.line, label + " ", cell.address, t);
            if (parsed && t.is_float) {
                fail(pr.line, label + " " + cell.address +
                                  ": a float; the instruction stores a 16-bit word there");
            }
            // The rung is now barred from being built, but the loop goes on so that its other
            // cells are reported too.
            ok = ok && parsed && !t.is_float;
            // A refused address is recorded with present false, so the actions below don't report
            // the same cell a second time.
            operands.push_back({pr.line, "the " + label + " cell", cell.address, parsed});
        }
        for (size_t k = 0; k < cells.size(); ++k) {
            if (cells[k].empty()) {
                fail(pr.line, in->name + " needs " + parameter_name(in->params[k]) +
                                  " and the address of its cell (it has " + param_list() + ")");
                ok = false;
            }
        }
        // Stays at its defaults for conditions that name no bit; condition_holds then doesn't look
        // at it.
        Target bit;
        if (pr.condition.kind == ConditionKind::Bit || pr.condition.kind == ConditionKind::NotBit) {
            const bool parsed = target_of(pr.line, "condition ", pr.condition.bit, bit);
            if (parsed && bit.bit < 0) {
                fail(pr.line, "condition " + pr.condition.bit +
                                  ": names a word, not a bit (such as " + pr.condition.bit + "/0)");
            }
            ok = ok && parsed && bit.bit >= 0;
            operands.push_back({pr.line, "the condition bit", pr.condition.bit, parsed});
        }
        // A Rung is built only from a full set of accepted cells.
        if (!ok) {
            continue;
        }
        ScanRung r{pr.condition, bit, Rung(*in, table, cells), in->name == kLogInstruction};
        // Remembers where the instruction keeps its error code and file size. An instruction
        // without such a parameter keeps the negative index that count tests for.
        for (size_t k = 0; k < in->params.size(); ++k) {
            const std::string label = parameter_name(in->params[k]);
            if (label == kErrCodeLabel) {
                r.errcode = static_cast<int>(k);
            } else if (label == kFileSizLabel) {
                r.filesiz = static_cast<int>(k);
            }
        }
        sim->rungs_.push_back(std::move(r));
    }
    if (program.rungs.empty()) {
        errors.push_back(program.name + ": the program has no rung");
    }

    // Actions in the order they happen, tried on a copy of the table: each
    // must find its file, and must leave every rung its operands.
    sim->actions_ = program.actions;
    // Stable, because actions of the same scan must keep their written order: removing a file and
    // then adding it works, the other way round clashes. Simulator::scan also needs this order, as
    // it walks the list only forward.
    std::stable_sort(
        sim->actions_.begin(), sim->actions_.end(),
        [](const ProgramAction& a, const ProgramAction& b) { return a.scan < b.scan; });
    DataTable later = table;
    for (const ProgramAction& a : sim->actions_) {
        const std::string when = "at scan " + std::to_string(a.scan) + ": ";
        if (a.kind == ActionKind::Add) {
            // An emptied table that takes only this spec shows which file numbers the spec stands
            // for. Each of them must be free in the table as it stands at that scan.
            DataTable probe;
            probe.clear();
            try {
                probe.configure(a.spec);
            } catch (const std::invalid_argument& e) {
                fail(a.line, e.what());
                continue;
            }
            bool clash = false;
            for (uint32_t f = 0; f <= kMaxFileNumber; ++f) {
                if (probe.has_file(f) && later.has_file(f)) {
                    fail(a.line, when + "file " + std::to_string(f) +
                                     " is there already (add brings back a removed file)");
                    clash = true;
                }
            }
            if (clash) {
                continue;
            }
            later.configure(a.spec);
        } else {
            const std::string name = file_name(a.prefix, a.file);
            DT_T section{};
            uint32_t elements = 0;
            DT_T wanted{};
            section_of_prefix(a.prefix, wanted);
            if (!later.file_info(a.file, section, elements)) {
                fail(a.line, when + "there is no file " + name);
                continue;
            }
            // The prefix must agree with what the file holds; the number alone would find a file
            // of another kind.
            if (section != wanted) {
                fail(a.line, when + "file " + std::to_string(a.file) + " holds " +
                                 section_name(section) + " elements, not " + section_name(wanted) +
                                 " ones");
                continue;
            }
            if (a.kind == ActionKind::Remove) {
                later.remove_file(a.file);
            } else if (a.elements >= elements) {
                fail(a.line, when + name + " has " + std::to_string(elements) +
                                 " elements: shrink needs fewer");
                continue;
            } else {
                later.resize_file(a.file, a.elements);
            }
        }
        // Checked after each single action, so removing a rung's file is refused even if the same
        // scan adds it back before the rungs run. Targets of set lines aren't held to this, since
        // a scan skips them while their word is missing.
        for (Operand& op : operands) {
            BINADDR unused{};
            std::string why;
            if (op.present && !later.parse(op.address, unused, &why)) {
                fail(a.line, when + "this takes away " + op.address + ", " + op.what +
                                 " of the rung on line " + std::to_string(op.rung_line) + " (" +
                                 why + ")");
                op.present = false; // reported once, where it goes
            }
        }
    }

    if (errors.size() != errors_before) {
        return nullptr;
    }
    return sim;
}

// Looks at the table as it is at the moment of the call, so a rung sees bits that earlier rungs
// changed in the same scan.
bool Simulator::condition_holds(const ScanRung& r, uint64_t scan) const {
    switch (r.condition.kind) {
    case ConditionKind::Always:
        return true;
    case ConditionKind::Every:
        // With every at 5 this holds at scans 5, 10 and 15. The value must not be zero, as it is
        // the divisor.
        return scan % r.condition.every == 0;
    case ConditionKind::Scans:
        // Both ends belong to the range: 3 to 5 covers three scans.
        return scan >= r.condition.first && scan <= r.condition.last;
    case ConditionKind::Bit:
    case ConditionKind::NotBit: {
        const auto* w =
            static_cast<const uint16_t*>(table_->word_ptr(r.bit.file, r.bit.element, r.bit.word));
        // A missing word counts as a clear bit, so Bit fails and NotBit holds. For bit 3 of a word
        // holding 0x0028, the shift gives 5 and the mask 1: set.
        const bool set = w != nullptr && ((*w >> r.bit.bit) & 1u) != 0;
        return r.condition.kind == ConditionKind::Bit ? set : !set;
    }
    }
    return false;
}

// Does on the real table what prepare tried on its copy. The checks made there hold only if the
// actions come in the same sorted order, each of them once.
void Simulator::apply(const ProgramAction& action) {
    switch (action.kind) {
    case ActionKind::Remove:
        table_->remove_file(action.file);
        break;
    case ActionKind::Shrink:
        table_->resize_file(action.file, action.elements);
        break;
    case ActionKind::Add:
        table_->configure(action.spec);
        break;
    }
}

// Must run after the rung's own scan, since it reads the cells that the instruction has just
// written. A false rung is passed over; otherwise an old code still in the cell would be counted
// again.
void Simulator::count(const ScanRung& r, bool state) {
    if (!state || r.errcode < 0) {
        return;
    }
    const std::vector<TLIPARAM>& cells = r.rung.params();
    // The code is taken as unsigned for the error table and as signed for last_errcode: a cell of
    // 0xFFFF is counted under 65535 and shown as -1. The pointer isn't tested, because prepare
    // refuses actions that take a rung's cell away.
    const int code = static_cast<uint16_t>(*cells[static_cast<size_t>(r.errcode)].ptr.wptr);
    if (code != 0) {
        ++stats_.errors[code];
    }
    if (!r.logs) {
        return;
    }
    stats_.have_errcode = true;
    stats_.last_errcode = static_cast<int16_t>(code);
    // Both codes count as a record, and only they refresh the file size; after another code the
    // last known size stays.
    if (code == kRecordWritten || code == kRecordWithGaps) {
        ++stats_.records;
        if (r.filesiz >= 0) {
            stats_.have_filesiz = true;
            stats_.last_filesiz =
                static_cast<uint16_t>(*cells[static_cast<size_t>(r.filesiz)].ptr.wptr);
        }
    }
}

// The order matters: actions come first so that the values land in the files as they now are, and
// the values come before the rungs that read them.
void Simulator::scan() {
    const uint64_t s = next_scan();
    // Uses "at or before" so that an action with an earlier number than the first scan runs then
    // instead of blocking the queue.
    while (next_action_ < actions_.size() && actions_[next_action_].scan <= s) {
        apply(actions_[next_action_++]);
    }
    for (Set& set : sets_) {
        const double value = set.generator.at(s);
        const Target& t = set.target;
        // Looked up anew in each scan, because an action may have removed, shrunk or brought back
        // the file since the last one.
        void* p = table_->word_ptr(t.file, t.element, t.word);
        if (p == nullptr) {
            continue; // not supplied at the moment
        }
        if (t.is_float) {
            *static_cast<float*>(p) = static_cast<float>(value);
        } else if (t.bit >= 0) {
            auto* w = static_cast<uint16_t*>(p);
            // Changes one bit and keeps the other 15: bit 3 gives the mask 0x0008. Any nonzero
            // word from the generator sets the bit.
            const auto mask = static_cast<uint16_t>(1u << t.bit);
            *w = word_of(value) != 0 ? static_cast<uint16_t>(*w | mask)
                                     : static_cast<uint16_t>(*w & ~mask);
        } else {
            *static_cast<uint16_t*>(p) = word_of(value);
        }
    }
    for (ScanRung& r : rungs_) {
        // Taken right before the rung runs, not for all rungs at once. The rung is scanned with a
        // false state too, so the instruction is told about it.
        const bool state = condition_holds(r, s);
        r.rung.scan(state);
        count(r, state);
    }
    ++stats_.scans;
}

// A scan count of 0 means no limit on scans, and seconds of 0 or less no limit on time; with both,
// only the stop flag ends the run. Stopped is returned for that flag, Limit for either limit.
RunEnd run_scans(Simulator& simulator, const RunOptions& options) {
    using Clock = std::chrono::steady_clock;
    const auto stopped = [&] { return options.stop != nullptr && *options.stop != 0; };
    const Clock::time_point start = Clock::now();
    const auto deadline = start + std::chrono::duration_cast<Clock::duration>(
                                      std::chrono::duration<double>(options.seconds));
    const auto period = std::chrono::milliseconds(options.period_ms);
    Clock::time_point next_start = start;
    Clock::time_point last_progress = start;
    RunEnd end = RunEnd::Limit;
    uint64_t done = 0;
    while (options.scans == 0 || done < options.scans) {
        if (stopped()) {
            end = RunEnd::Stopped;
            break;
        }
        if (period.count() > 0) {
            // Sleep in short slices so that a stop request is seen soon.
            for (Clock::time_point now = Clock::now(); now < next_start && !stopped();
                 now = Clock::now()) {
                std::this_thread::sleep_for(
                    std::min<Clock::duration>(next_start - now, std::chrono::milliseconds(50)));
            }
            // The wait also ends on a stop request, and then no further scan may start.
            if (stopped()) {
                end = RunEnd::Stopped;
                break;
            }
        }
        const Clock::time_point now = Clock::now();
        // Tested only after the wait, so a run can end up to one period late. With a period of
        // 1000 ms and 1.5 seconds, scans start at 0 and 1 s, and the loop ends at 2 s.
        if (options.seconds > 0 && now >= deadline) {
            break;
        }
        // A late scan moves the grid instead of running a burst to catch up.
        next_start = std::max(next_start + period, now);
        simulator.scan();
        ++done;
        if (options.progress && Clock::now() - last_progress >= options.progress_interval) {
            last_progress = Clock::now();
            options.progress(simulator.stats());
        }
    }
    // The closing report ignores the interval, so the caller gets the final numbers even after a
    // short run or one without a scan.
    if (options.progress) {
        options.progress(simulator.stats());
    }
    return end;
}

} // namespace tlmhost
