#pragma once

#include <filesystem>
#include <string>
#include <sys/types.h>
#include <vector>

/** The built `orvane` run as a user runs it, in its own process: exit code, both outputs and its
    peak resident memory, as the kernel counted it for that process (wait4's rusage). */
struct ToolResult
{
    int exitCode = -1;
    std::string out, err;
    long maxResidentKb = 0;

    /** The lines of standard error. */
    std::vector<std::string> errorLines() const;
};

class ToolProcess
{
public:
    /** Starts orvane with `args` in `workingDirectory`; `environment` entries ("NAME=value")
        are set on top of the test's own environment. Output goes to files, not a terminal. */
    ToolProcess (const std::vector<std::string>& args, const std::filesystem::path& workingDirectory,
                 const std::vector<std::string>& environment = {});
    ~ToolProcess();

    pid_t getPid() const { return pid; }

    /** Waits for the process to end. */
    ToolResult wait();

private:
    pid_t pid = -1;
    std::filesystem::path outFile, errFile;
};

/** Runs orvane to the end. */
ToolResult runOrvane (const std::vector<std::string>& args, const std::filesystem::path& workingDirectory,
                      const std::vector<std::string>& environment = {});

/** Runs orvane with its standard output and error on a pseudo-terminal; returns what the terminal showed. */
std::string runOrvaneOnTerminal (const std::vector<std::string>& args, const std::filesystem::path& workingDirectory);

/** A fresh, empty folder for one test, removed at the end. */
class ScratchFolder
{
public:
    ScratchFolder();
    ~ScratchFolder();
    const std::filesystem::path& path() const { return folder; }
    std::filesystem::path operator/ (const std::string& name) const { return folder / name; }

    /** The names of the files in the folder, sorted. */
    std::vector<std::string> listing() const;

private:
    std::filesystem::path folder;
};
