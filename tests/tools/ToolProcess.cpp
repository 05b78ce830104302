/*
 * Runs the tool at the path ORVANE_TOOL in a child process and collects what it left behind.
 * ToolProcess forks in its constructor and sends standard output and error to temporary files.
 * wait reaps the child with wait4 for its status and peak memory, then reads both files; the
 * destructor waits if that has not happened and deletes the files. runOrvane is that pair of
 * calls, runOrvaneOnTerminal reads a pseudo-terminal instead, and ScratchFolder gives a test its
 * own folder.
 */
#include "ToolProcess.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <fstream>
#include <pty.h>
#include <sstream>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

namespace
{
std::string readWholeFile (const std::filesystem::path& path)
{
    std::ifstream in (path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

std::vector<char*> makeArgv (const std::vector<std::string>& args, std::vector<std::string>& storage)
{
    storage.clear();
    // ORVANE_TOOL serves as both the executable path and argv[0]. storage must outlive argv, whose
    // pointers point into its strings.
    storage.push_back (ORVANE_TOOL);
    storage.insert (storage.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (auto& arg : storage)
        argv.push_back (arg.data());
    argv.push_back (nullptr);
    return argv;
}

[[noreturn]] void execOrvane (const std::vector<std::string>& args, const std::filesystem::path& workingDirectory,
                              const std::vector<std::string>& environment)
{
    // Exit codes 126 and 127 tell a failed chdir from a failed execv. _exit skips the stdio
    // buffers and atexit handlers copied from the parent.
    if (chdir (workingDirectory.c_str()) != 0)
        _exit (126);
    for (const auto& entry : environment)
    {
        const auto equals = entry.find ('=');
        setenv (entry.substr (0, equals).c_str(), entry.substr (equals + 1).c_str(), 1);
    }
    std::vector<std::string> storage;
    auto argv = makeArgv (args, storage);
    execv (ORVANE_TOOL, argv.data());
    _exit (127);
}

int exitCodeOf (int status)
{
    // Follows the shell's convention: a process killed by signal 9 reports 137.
    return WIFEXITED (status) ? WEXITSTATUS (status) : 128 + WTERMSIG (status);
}
} // namespace

std::vector<std::string> ToolResult::errorLines() const
{
    std::vector<std::string> lines;
    std::stringstream text (err);
    for (std::string line; std::getline (text, line);)
        lines.push_back (line);
    return lines;
}

ToolProcess::ToolProcess (const std::vector<std::string>& args, const std::filesystem::path& workingDirectory,
                          const std::vector<std::string>& environment)
{
    static int counter = 0;
    // The process id and a counter keep file names apart between concurrent test processes and
    // between several tools started by one process.
    const auto stem = std::filesystem::temp_directory_path() / ("orvane-tool-" + std::to_string (getpid()) + "-" + std::to_string (++counter));
    outFile = stem.string() + ".out";
    errFile = stem.string() + ".err";

    pid = fork();
    if (pid == 0)
    {
        const auto out = open (outFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        const auto err = open (errFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        const auto nothing = open ("/dev/null", O_RDONLY);
        dup2 (out, STDOUT_FILENO);
        dup2 (err, STDERR_FILENO);
        // Standard input reads from /dev/null, so the tool never waits on the test's input.
        dup2 (nothing, STDIN_FILENO);
        execOrvane (args, workingDirectory, environment);
    }
}

ToolProcess::~ToolProcess()
{
    if (pid > 0)
        wait();
    std::filesystem::remove (outFile);
    std::filesystem::remove (errFile);
}

ToolResult ToolProcess::wait()
{
    ToolResult result;
    int status = 0;
    rusage usage{};
    // Returns the default result, exit code -1, when there is no child or the wait fails. Clearing
    // pid after a successful wait keeps the destructor from waiting a second time.
    if (pid <= 0 || wait4 (pid, &status, 0, &usage) != pid)
        return result;
    pid = -1;
    result.exitCode = exitCodeOf (status);
    result.maxResidentKb = usage.ru_maxrss;
    result.out = readWholeFile (outFile);
    result.err = readWholeFile (errFile);
    return result;
}

ToolResult runOrvane (const std::vector<std::string>& args, const std::filesystem::path& workingDirectory,
                      const std::vector<std::string>& environment)
{
    ToolProcess process (args, workingDirectory, environment);
    return process.wait();
}

std::string runOrvaneOnTerminal (const std::vector<std::string>& args, const std::filesystem::path& workingDirectory)
{
    int terminal = -1;
    const auto pid = forkpty (&terminal, nullptr, nullptr, nullptr);
    if (pid == 0)
        execOrvane (args, workingDirectory, {});
    if (pid < 0)
        return {};

    std::string shown;
    char chunk[4096];
    for (;;)
    {
        // The loop ends on end of file or on any error other than an interrupted read.
        const auto got = read (terminal, chunk, sizeof (chunk));
        if (got > 0)
            shown.append (chunk, (size_t) got);
        else if (got < 0 && errno == EINTR)
            continue;
        else
            break; // EIO once the child has closed its side
    }
    close (terminal);
    int status = 0;
    waitpid (pid, &status, 0);
    return shown;
}

ScratchFolder::ScratchFolder()
{
    auto pattern = (std::filesystem::temp_directory_path() / "orvane-test-XXXXXX").string();
    // mkdtemp replaces the trailing XXXXXX in place with a unique name and creates the folder.
    folder = mkdtemp (pattern.data());
}

ScratchFolder::~ScratchFolder()
{
    std::error_code ignored;
    // The error_code overload keeps a failed removal from throwing out of the destructor.
    std::filesystem::remove_all (folder, ignored);
}

std::vector<std::string> ScratchFolder::listing() const
{
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator (folder))
        names.push_back (entry.path().filename().string());
    // Directory order is unspecified, so the names are sorted to make comparisons repeatable.
    std::sort (names.begin(), names.end());
    return names;
}
