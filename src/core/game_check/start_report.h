// The start report: log lines telling how the program was started (parent program, terminal,
// options), which settings are in effect and which GPUs the system's Vulkan loader offers, so
// that a log sent in answers those questions without asking.
#pragma once

#include <string>
#include <vector>

namespace Orvane::StartReport {

struct LaunchFacts {
    std::string parent = "an unknown program";
    // Standard input or standard output is a terminal.
    bool terminal = false;
    // The arguments after the program name, as given.
    std::vector<std::string> options;
};

// Notes the launch facts; main calls it first, with the command line as the program got it.
void NoteParent(int argc, char** argv);
const LaunchFacts& Facts();

// The launch lines (class Loader): who started the program and with which options.
void LogLaunch();
// The launch lines again, then the port settings and every settings group (class Config).
void LogStart();
// One line per GPU of the system's Vulkan loader, reached through SDL (class Config).
void LogGpus();
// The listing itself, given the loader's vkGetInstanceProcAddr (not null).
void LogGpusOf(void* get_instance_proc_addr);

} // namespace Orvane::StartReport
