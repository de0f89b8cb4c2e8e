// Parsing the scan simulator's program files (the format is in program.h).
#include "tlmhost/program.h"

#include "file_text.h"
#include "number_text.h"
#include "tlmhost/data_table.h"

namespace tlmhost {

namespace {

// Turns program text into a Program in one pass: each line loses its '#' comment, is split into
// words and goes to a LineParser of its own, which picks a parser by the first word and appends to
// the Program they all share. A wrong line adds one message and parsing goes on, so one run
// reports every wrong line. The caller's Program is replaced only when no line failed. Cell, bit
// and new-file addresses are stored as text without being checked here.
std::vector<std::string> split_words(std::string_view line) {
    std::vector<std::string> words;
    size_t i = 0;
    const auto blank = [](char c) {
        // '\r' counts as blank because the file is read in binary mode, where CRLF line ends keep
        // it.
        return c == ' ' || c == '\t' || c == '\r' || c == '\v' || c == '\f';
    };
    while (i < line.size()) {
        while (i < line.size() && blank(line[i])) {
            ++i;
        }
        const size_t start = i;
        while (i < line.size() && !blank(line[i])) {
            ++i;
        }
        // Blanks at the end of a line leave an empty span here. Skipping it keeps every word
        // nonempty, which the back() calls in LineParser rely on.
        if (i > start) {
            words.emplace_back(line.substr(start, i - start));
        }
    }
    return words;
}

std::string quoted(std::string_view word) {
    return "\"" + std::string(word) + "\"";
}

// A file given by its section letter and number ("N10").
bool parse_file_ref(std::string_view text, char& prefix, uint32_t& file) {
    DT_T section{};
    uint64_t number = 0;
    // The length test comes first, so text[0] exists and a lone "N" is refused. The number stays
    // 64 bits wide until it has passed the limit, so the narrowing below loses nothing.
    if (text.size() < 2 || !section_of_prefix(text[0], section) ||
        !parse_count(text.substr(1), number) || number > kMaxFileNumber) {
        return false;
    }
    prefix = text[0];
    file = static_cast<uint32_t>(number);
    return true;
}

bool parse_scan(std::string_view text, uint64_t& scan) {
    return parse_count(text, scan) && scan >= 1;
}

// Reads one statement; false with `why` set when it is wrong.
class LineParser {
public:
    LineParser(Program& program, unsigned line, std::vector<std::string> words)
        : program_(program), line_(line), words_(std::move(words)) {}

    bool parse(std::string& why) {
        // words_[0] exists because parse_program passes on no empty line.
        const std::string& keyword = words_[0];
        if (keyword == "file") {
            return parse_file(why);
        }
        if (keyword == "set") {
            return parse_set(why);
        }
        if (keyword == "rung") {
            return parse_rung(why);
        }
        if (keyword == "at") {
            return parse_at(why);
        }
        why = "unknown statement " + quoted(keyword) + " (file, set, rung or at)";
        return false;
    }

private:
    bool parse_file(std::string& why) {
        if (words_.size() < 2) {
            why = "file needs a file such as N10:100";
            return false;
        }
        // One entry per word: "file N10:100 B3:5" adds two, both with this line number.
        for (size_t i = 1; i < words_.size(); ++i) {
            program_.files.push_back({line_, words_[i]});
        }
        return true;
    }

    bool parse_set(std::string& why) {
        if (words_.size() < 3) {
            why = std::string("set needs an address and a generator (") + generator_names() + ")";
            return false;
        }
        ProgramSet set{line_, words_[1], {}};
        // Words after the generator's name are its parameters; with exactly three words the list
        // is empty.
        const std::vector<std::string> params(words_.begin() + 3, words_.end());
        if (!parse_generator(words_[2], params, set.generator, why)) {
            return false;
        }
        program_.sets.push_back(std::move(set));
        return true;
    }

    // On success i is left at the first word after the condition, where parse_rung goes on with
    // the labels.
    bool parse_condition(size_t& i, Condition& c, std::string& why) {
        if (i >= words_.size()) {
            why = "rung needs a condition (always, every K, scans A..B, bit ADDRESS or notbit "
                  "ADDRESS)";
            return false;
        }
        const std::string& kind = words_[i++];
        if (kind == "always") {
            c.kind = ConditionKind::Always;
            return true;
        }
        // A word ending in ':' is the first parameter label, not an operand. In "every ErrCode:
        // N10:0" the number is therefore reported as missing, and the label is not read as one.
        const bool has_operand = i < words_.size() && words_[i].back() != ':';
        if (kind == "every") {
            c.kind = ConditionKind::Every;
            if (!has_operand || !parse_scan(words_[i], c.every)) {
                why = "every needs a number of scans, 1 or more";
                return false;
            }
            ++i;
            return true;
        }
        if (kind == "scans") {
            c.kind = ConditionKind::Scans;
            const std::string range = has_operand ? words_[i] : "";
            const size_t dots = range.find("..");
            // "100..200" has dots at 3 and parses "200" from position 5. "100.." has size 5, equal
            // to dots + 2, so it is open and c.last keeps its initial value. "..200" fails because
            // its first number is empty.
            const bool open = dots != std::string::npos && dots + 2 == range.size();
            if (dots == std::string::npos || !parse_scan(range.substr(0, dots), c.first) ||
                (!open && !parse_scan(range.substr(dots + 2), c.last))) {
                why = "scans needs a range of scans such as 100..200 or 100.. (scans count from 1)";
                return false;
            }
            // Equal ends pass: 5..5 is a range of one scan.
            if (c.last < c.first) {
                why = "scans " + range + ": the range ends before it begins";
                return false;
            }
            ++i;
            return true;
        }
        if (kind == "bit" || kind == "notbit") {
            c.kind = kind == "bit" ? ConditionKind::Bit : ConditionKind::NotBit;
            if (!has_operand) {
                why = kind + " needs the address of a bit, such as B3:0/4";
                return false;
            }
            c.bit = words_[i++];
            return true;
        }
        why = "unknown condition " + quoted(kind) +
              " (always, every K, scans A..B, bit ADDRESS or notbit ADDRESS)";
        return false;
    }

    bool parse_rung(std::string& why) {
        if (words_.size() < 2) {
            why = "rung needs an instruction, a condition and its parameters";
            return false;
        }
        ProgramRung rung;
        rung.line = line_;
        rung.instruction = words_[1];
        size_t i = 2;
        if (!parse_condition(i, rung.condition, why)) {
            return false;
        }
        while (i < words_.size()) {
            const std::string& label = words_[i];
            // What follows the condition is read in pairs of label and address. The label is
            // stored with its colon, and a bare ":" is too short to be one.
            if (label.size() < 2 || label.back() != ':') {
                why = "expected a parameter label such as ErrCode: where " + quoted(label) +
                      " stands";
                return false;
            }
            // In "A: B: N10:0" the word after "A:" is itself a label, so "A:" is reported as
            // having no address.
            if (i + 1 >= words_.size() || words_[i + 1].back() == ':') {
                why = label + " has no address";
                return false;
            }
            rung.cells.push_back({label, words_[i + 1]});
            i += 2;
        }
        program_.rungs.push_back(std::move(rung));
        return true;
    }

    bool parse_at(std::string& why) {
        ProgramAction action;
        action.line = line_;
        if (words_.size() < 3 || !parse_scan(words_[1], action.scan)) {
            why = "at needs a scan number (from 1) and an action (remove, shrink or add)";
            return false;
        }
        const std::string& verb = words_[2];
        // Cannot wrap below zero, since fewer than three words were refused above.
        const size_t operands = words_.size() - 3;
        if (verb == "remove" || verb == "shrink") {
            const bool shrink = verb == "shrink";
            action.kind = shrink ? ActionKind::Shrink : ActionKind::Remove;
            // The operand count is tested before words_[3] is read. "at 500 shrink N10 4" has five
            // words, so two operands; remove takes one.
            if (operands != (shrink ? 2u : 1u) ||
                !parse_file_ref(words_[3], action.prefix, action.file)) {
                why = shrink ? "shrink needs a file and an element count, such as N10 4"
                             : "remove needs a file such as N10";
                return false;
            }
            if (shrink) {
                uint64_t count = 0;
                // A count of 0 is accepted. The limit is checked before the value is narrowed to
                // 32 bits.
                if (!parse_count(words_[4], count) || count > kMaxElements) {
                    why = "shrink " + words_[3] + " " + words_[4] + ": not an element count";
                    return false;
                }
                action.elements = static_cast<uint32_t>(count);
            }
        } else if (verb == "add") {
            action.kind = ActionKind::Add;
            if (operands != 1) {
                why = "add needs one file such as N10:100";
                return false;
            }
            action.spec = words_[3];
        } else {
            why = "unknown action " + quoted(verb) + " (remove, shrink or add)";
            return false;
        }
        program_.actions.push_back(std::move(action));
        return true;
    }

    Program& program_;
    unsigned line_;
    std::vector<std::string> words_;
};

} // namespace

std::string Program::where(unsigned line, const std::string& message) const {
    return name + ":" + std::to_string(line) + ": " + message;
}

bool parse_program(std::string_view text, const std::string& name, Program& out,
                   std::vector<std::string>& errors) {
    Program program;
    program.name = name;
    // errors may already hold messages from earlier calls, so success is judged by whether the
    // count grew.
    const size_t errors_before = errors.size();
    unsigned line = 0;
    size_t pos = 0;
    while (pos < text.size()) {
        size_t end = text.find('\n', pos);
        if (end == std::string_view::npos) {
            // A last line without a newline ends at the text's end; pos then becomes size + 1 and
            // the loop stops.
            end = text.size();
        }
        std::string_view body = text.substr(pos, end - pos);
        pos = end + 1;
        // Blank and comment lines are counted too, so messages give the line's place in the file.
        ++line;
        // A '#' starts a comment even inside a word: "N10#x" leaves "N10".
        if (const size_t hash = body.find('#'); hash != std::string_view::npos) {
            body = body.substr(0, hash);
        }
        std::vector<std::string> words = split_words(body);
        if (words.empty()) {
            continue;
        }
        std::string why;
        if (!LineParser(program, line, std::move(words)).parse(why)) {
            errors.push_back(program.where(line, why));
        }
    }
    if (errors.size() != errors_before) {
        return false;
    }
    out = std::move(program);
    return true;
}

// The path also becomes the program's name, so messages about a statement begin with path and
// line; a failed read has only the path.
bool load_program(const std::string& path, Program& out, std::vector<std::string>& errors) {
    std::string text;
    const FileRead read = read_file_text(path, "rb", text);
    if (read != FileRead::Done) {
        errors.push_back(path + (read == FileRead::CannotOpen ? ": cannot open" : ": cannot read"));
        return false;
    }
    return parse_program(text, path, out, errors);
}

} // namespace tlmhost
