/*
 * Writes outputs through a hidden temporary beside the target. The constructor only names it,
 * createExclusive creates it, the caller fills it and commit renames it over the target; the
 * destructor deletes it if commit never succeeded. isSameExistingFile and checkDistinctFiles
 * compare files by device and inode as well as by path, so that an output cannot land on the input
 * or on another output.
 */
#include "PendingFile.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

PendingFile::PendingFile (const juce::File& targetFile) :
    target (targetFile)
{
    // Hidden, and unique per process and attempt, in the target's own folder: the final rename
    // then stays on one file system, where it is atomic.
    temporary = target.getSiblingFile ("." + target.getFileName() + ".orvane-" + juce::String ((int) getpid()) + "-" + juce::String::toHexString (juce::Random::getSystemRandom().nextInt()) + ".tmp");
}

PendingFile::~PendingFile()
{
    if (! committed)
        ::unlink (temporary.getFullPathName().toRawUTF8());
}

int PendingFile::createExclusive (juce::String& error)
{
    // Without this check a folder as target would only fail at the rename, after all the work.
    if (target.isDirectory())
    {
        error = "cannot write " + target.getFullPathName() + ": it is a folder";
        return -1;
    }

    // O_EXCL makes open fail on an existing name instead of reusing it. O_CLOEXEC keeps the
    // descriptor out of programs this process starts. The 0666 mode is narrowed by the umask.
    const auto descriptor = ::open (temporary.getFullPathName().toRawUTF8(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (descriptor < 0)
        error = "cannot write " + target.getFullPathName() + ": " + juce::String (std::strerror (errno));
    return descriptor;
}

bool PendingFile::commit (juce::String& error)
{
    // On POSIX, rename replaces an existing target in one step. committed stays false on failure,
    // so the destructor still removes the temporary.
    if (std::rename (temporary.getFullPathName().toRawUTF8(), target.getFullPathName().toRawUTF8()) != 0)
    {
        error = "cannot write " + target.getFullPathName() + ": " + juce::String (std::strerror (errno));
        return false;
    }
    committed = true;
    return true;
}

bool isSameExistingFile (const juce::File& a, const juce::File& b)
{
    struct stat first
    {
    }, second{};
    // If either file does not exist, the answer is false. Two spellings of a not-yet-written
    // output are then caught only by the File comparison in checkDistinctFiles.
    if (::stat (a.getFullPathName().toRawUTF8(), &first) != 0 || ::stat (b.getFullPathName().toRawUTF8(), &second) != 0)
        return false;
    return first.st_dev == second.st_dev && first.st_ino == second.st_ino;
}

bool checkDistinctFiles (const std::vector<std::pair<juce::String, juce::File>>& named, juce::String& error)
{
    // Visits each pair once, the later entry j against every earlier i. i == 0 is the input, which
    // picks the wording of the message.
    for (size_t j = 1; j < named.size(); ++j)
        for (size_t i = 0; i < j; ++i)
        {
            const auto& [role, file] = named[j];
            const auto& [otherRole, other] = named[i];
            // Skips the pair when either file is empty, or when they are neither equal as paths
            // nor the same inode.
            if (file == juce::File() || other == juce::File() || ! (file == other || isSameExistingFile (file, other)))
                continue;
            error = "the " + role + " " + file.getFullPathName() + (i == 0 ? " is the input file itself" : " and the " + otherRole + " are the same file") + "; choose another name";
            return false;
        }
    return true;
}
