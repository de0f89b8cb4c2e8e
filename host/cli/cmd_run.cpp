// tlmhost run --module PATH --program FILE [--path P] [--cmdline TEXT]
// [--scans N | --seconds S] [--period MS] [--table SPEC]: installs the
// module, runs a ladder program scan after scan, deinstalls the module.
#include "commands.h"
#include "status_line.h"
#include "terminal.h"
#include "tlmhost/host.h"
#include "tlmhost/program.h"
#include "tlmhost/simulator.h"

#include <CLI/CLI.hpp>

#include <csignal>
#include <cstdio>
#include <iostream>
#include <limits>
#include <stdexcept>

namespace tlmhost::cli {

namespace {

// Runs a ladder program against an installed module and reports how the scans went. The parsed
// options fill one struct, which run_program works through in a fixed order: table and module,
// then the program and its simulator, and only then the install, so that a bad program file ends
// the command before anything is installed. The scan loop shares two things with the outside: the
// interrupted flag, set by the signal handler, and the status line, drawn from the progress
// callback. Once scanning has begun, its normal end, Ctrl-C and a std::runtime_error from a scan
// all lead through the same deinstall and summary.
struct RunCommandOptions {
    InstallRequest install;
    std::string program;
    // Zero here and in seconds means that no such limit was given: the checks on both options
    // refuse a typed 0, and pace_text tells the three cases apart by it.
    uint64_t scans = 0;
    double seconds = 0;
    uint32_t period_ms = 0;
};

// A signal handler may portably write this type; the scan loop gets its address in run.stop.
volatile std::sig_atomic_t interrupted = 0;

// The first Ctrl-C asks the scan loop to stop; a second one ends the
// program the default way.
extern "C" void on_interrupt(int) {
    interrupted = 1;
    std::signal(SIGINT, SIG_DFL);
}

// With scans 100 and period_ms 10 this gives "100 scans, one every 10 ms"; with all three fields
// at 0, "until Ctrl-C, free-running".
std::string pace_text(const RunCommandOptions& o) {
    std::string text;
    if (o.scans > 0) {
        text = std::to_string(o.scans) + " scans";
    } else if (o.seconds > 0) {
        char seconds[32];
        // %g leaves out trailing zeros: 2.5 prints as "2.5", where std::to_string would give
        // "2.500000".
        std::snprintf(seconds, sizeof seconds, "%g", o.seconds);
        text = "for " + std::string(seconds) + " s";
    } else {
        text = "until Ctrl-C";
    }
    text +=
        o.period_ms > 0 ? ", one every " + std::to_string(o.period_ms) + " ms" : ", free-running";
    return text;
}

// Where the live status goes: a terminal on stderr, else on stdout, else
// nowhere.
std::FILE* status_stream() {
    // With stderr tried first, the live status stays visible, and out of the file, when only
    // stdout is redirected.
    if (is_terminal(stderr)) {
        return stderr;
    }
    return is_terminal(stdout) ? stdout : nullptr;
}

int run_program(const RunCommandOptions& options) {
    Host host;
    std::unique_ptr<Module> module = prepare(host, options.install.table, options.install.module);
    if (module == nullptr) {
        return kExitError;
    }
    Program program;
    std::vector<std::string> errors;
    std::unique_ptr<Simulator> simulator;
    // Both steps add to the same errors, and a failure in either leaves simulator null, so the one
    // test below covers them both.
    if (load_program(options.program, program, errors)) {
        simulator = Simulator::prepare(program, *module, host.table(), errors);
    }
    if (simulator == nullptr) {
        for (const std::string& e : errors) {
            std::cerr << e << '\n';
        }
        std::cerr << "tlmhost: " << options.program << ": not run\n";
        return kExitError;
    }

    // The false leaves the module installed for the scans. Where the column check refuses it,
    // send_install has already deinstalled it.
    if (const int installed = send_install(host, *module, options.install, false);
        installed != kExitOk) {
        return installed;
    }

    std::cout << "running " << options.program << ": " << pace_text(options) << std::endl;
    StatusLine status(status_stream());
    RunOptions run;
    run.scans = options.scans;
    run.seconds = options.seconds;
    run.period_ms = options.period_ms;
    run.stop = &interrupted;
    run.progress = [&status](const ScanStats& stats) { status.draw(stats); };
    // Cleared before the handler is set: the other way round, a Ctrl-C arriving between the two
    // lines would be wiped out.
    interrupted = 0;
    const auto previous = std::signal(SIGINT, &on_interrupt);
    int exit_status = kExitOk;
    RunEnd end = RunEnd::Limit;
    try {
        // A runtime_error only sets the exit status: returning from the catch would skip the
        // deinstall and leave the handler in place.
        end = run_scans(*simulator, run);
    } catch (const std::runtime_error& e) {
        status.finish();
        std::cerr << "tlmhost: scan " << simulator->next_scan() << ": " << e.what() << '\n';
        exit_status = kExitError;
    }
    // SIG_ERR is the failure value of std::signal and no handler to set, so the default action
    // stands in for it.
    std::signal(SIGINT, previous == SIG_ERR ? SIG_DFL : previous);
    status.finish();
    // A stop by Ctrl-C is a normal end: exit_status keeps kExitOk.
    if (end == RunEnd::Stopped) {
        std::cout << "stopped by Ctrl-C" << std::endl;
    }
    // The scans' lines ended with a line break: the deinstall's first line
    // starts right below them.
    host.set_echo(&std::cout);
    module->deinstall();
    std::cout << std::endl << summary_text(simulator->stats()) << std::flush;
    return exit_status;
}

} // namespace

void add_run_command(CLI::App& app, int& exit_status) {
    // The callback holds a copy of this shared_ptr, which keeps the option targets alive after
    // this function returns and until the command line is parsed.
    auto options = std::make_shared<RunCommandOptions>();
    CLI::App* sub = app.add_subcommand(
        "run", "install the module, run a ladder program scan after scan, deinstall the module");
    sub->add_option("--module", options->install.module, "the module file")->required()->type_name("FILE");
    sub->add_option("--program", options->program,
                    "the program file: its format is in INSTALL.txt, section 7 (\"Program files for "
                    "tlmhost run\"); DEMO.PRG is an example")
        ->required()
        ->type_name("FILE");
    sub->add_option("--path", options->install.path,
                    "the module path sent with the install request; the module reads "
                    "SNAPREC.LST from its directory (default: the module file's absolute path, "
                    "with backslashes as the host writes it)")
        ->type_name("PATH");
    add_cmdline_option(*sub, options->install.cmdline);
    add_install_choices(*sub, options->install.choices);
    CLI::Option* scans =
        sub->add_option("--scans", options->scans, "stop after N scans (a whole number, 1 or more)")
            ->type_name("N")
            ->check(whole_number(1, std::numeric_limits<uint64_t>::max(), "scans"));
    CLI::Option* seconds = sub->add_option("--seconds", options->seconds,
                                           "stop after S seconds (a number above 0)")
                               ->type_name("S")
                               ->check(above_zero("seconds"));
    // Since the parser refuses both together, the order in which pace_text tests them hides no
    // limit.
    scans->excludes(seconds);
    // Unlike the two limits, 0 is allowed here and is also the default.
    sub->add_option("--period", options->period_ms,
                    "start one scan every MS milliseconds, from 0 to 4294967295 (default 0: "
                    "free-running)")
        ->type_name("MS")
        ->check(whole_number(0, std::numeric_limits<uint32_t>::max(), "milliseconds"));
    sub->add_option("--table", options->install.table, kTableOptionHelp)->type_name("SPEC");
    sub->footer("Without --scans or --seconds the program runs until Ctrl-C. Exit status: 0 "
                "done, 1 the install failed, would replace a log or would log fewer columns than the "
                "list has words, 2 a module, program, list "
                "or table that cannot be used, 64 a wrong command line.");
    sub->callback([options, &exit_status] { exit_status = run_program(*options); });
}

} // namespace tlmhost::cli
