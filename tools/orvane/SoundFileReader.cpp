/*
 * Wraps libsndfile to read any file it decodes into JUCE buffers block by block, and detects files
 * cut short. It checks once at open and again after the last read. open must succeed before the
 * other members are used, since they rely on `handle` and `info`. read de-interleaves each block
 * and keeps a running sample count. findIncompleteness weighs that count against the announced
 * length, libsndfile's error state and its log. Standard error is silenced around opening and
 * around MP3 reads by a scoped redirect to /dev/null.
 */
#include "SoundFileReader.h"

#include <fcntl.h>
#include <optional>
#include <unistd.h>

namespace
{
/** libmpg123, which libsndfile decodes MP3 with, prints its own warnings on stderr ("Xing stream
    size off by more than 1%" for a cut file, resync notes for damaged frames); this command speaks
    in one line of its own, so they are silenced while the decoder runs. */
class QuietStderr
{
public:
    // If dup fails, `saved` is -1: nothing is redirected and the destructor does nothing.
    QuietStderr() :
        saved (::dup (STDERR_FILENO))
    {
        // O_CLOEXEC keeps this descriptor out of any program started by exec.
        const auto nothing = ::open ("/dev/null", O_WRONLY | O_CLOEXEC);
        if (saved >= 0 && nothing >= 0)
            ::dup2 (nothing, STDERR_FILENO);
        // After dup2, descriptor 2 refers to /dev/null on its own, so the extra descriptor can be
        // closed.
        if (nothing >= 0)
            ::close (nothing);
    }

    ~QuietStderr()
    {
        // The original stream is restored before its saved copy is closed.
        if (saved >= 0)
        {
            ::dup2 (saved, STDERR_FILENO);
            ::close (saved);
        }
    }

private:
    int saved;
};

juce::String majorFormatName (int format)
{
    // Only the container bits are compared; WAV and WAVEX both read "WAV", and anything unlisted
    // is "audio".
    switch (format & SF_FORMAT_TYPEMASK)
    {
    case SF_FORMAT_WAV:
        return "WAV";
    case SF_FORMAT_WAVEX:
        return "WAV";
    case SF_FORMAT_RF64:
        return "RF64";
    case SF_FORMAT_W64:
        return "W64";
    case SF_FORMAT_AIFF:
        return "AIFF";
    case SF_FORMAT_FLAC:
        return "FLAC";
    case SF_FORMAT_OGG:
        return "Ogg";
    case SF_FORMAT_MPEG:
        return "MPEG";
    default:
        return "audio";
    }
}

juce::String subtypeName (int format)
{
    // Only the sample-format bits are compared; signed and unsigned 8-bit share one name.
    switch (format & SF_FORMAT_SUBMASK)
    {
    case SF_FORMAT_PCM_S8:
    case SF_FORMAT_PCM_U8:
        return "8-bit";
    case SF_FORMAT_PCM_16:
        return "16-bit";
    case SF_FORMAT_PCM_24:
        return "24-bit";
    case SF_FORMAT_PCM_32:
        return "32-bit";
    case SF_FORMAT_FLOAT:
        return "32-bit float";
    case SF_FORMAT_DOUBLE:
        return "64-bit float";
    case SF_FORMAT_VORBIS:
        return "Vorbis";
    case SF_FORMAT_OPUS:
        return "Opus";
    case SF_FORMAT_MPEG_LAYER_I:
        return "MP1";
    case SF_FORMAT_MPEG_LAYER_II:
        return "MP2";
    case SF_FORMAT_MPEG_LAYER_III:
        return "MP3";
    default:
        return "encoded";
    }
}
} // namespace

SoundFileReader::~SoundFileReader()
{
    if (handle != nullptr)
        sf_close (handle);
}

bool SoundFileReader::open (const juce::File& file, juce::String& error)
{
    // Stored before any check, so findIncompleteness can name the file.
    source = file;
    // Checked before libsndfile so the message can tell a folder from a missing path.
    if (! file.existsAsFile())
    {
        error = "cannot read " + file.getFullPathName() + (file.isDirectory() ? ": it is a folder" : ": no such file");
        return false;
    }

    {
        // Scoped to this block: standard error is back before any error message is built.
        const QuietStderr quiet;
        handle = sf_open (file.getFullPathName().toRawUTF8(), SFM_READ, &info);
    }
    if (handle == nullptr)
    {
        // Passing nullptr asks libsndfile for the error of the failed open.
        error = "cannot read " + file.getFullPathName() + ": not an audio file libsndfile can decode (" + juce::String (sf_strerror (nullptr)) + ")";
        return false;
    }
    if (info.channels < 1 || info.samplerate < 1)
    {
        error = "cannot read " + file.getFullPathName() + ": no audio channels";
        return false;
    }

    // Some cut files open without an error and show it only in libsndfile's log; reading that here
    // makes them fail in open.
    const auto truncation = findTruncationInLog();
    if (truncation.isNotEmpty())
    {
        error = file.getFileName() + " is truncated: " + truncation;
        return false;
    }
    return true;
}

juce::int64 SoundFileReader::getAnnouncedLength() const
{
    // libsndfile says SF_COUNT_MAX when a stream (an Ogg file cut short, say) has no known end.
    return info.frames >= 0 && info.frames < SF_COUNT_MAX ? (juce::int64) info.frames : -1;
}

juce::String SoundFileReader::describeFormat() const
{
    const auto container = majorFormatName (info.format);
    const auto subtype = subtypeName (info.format);
    // Ogg and MPEG show only the codec ("Vorbis", "MP3"); other containers give e.g. "FLAC,
    // 24-bit".
    if ((info.format & SF_FORMAT_TYPEMASK) == SF_FORMAT_OGG || (info.format & SF_FORMAT_TYPEMASK) == SF_FORMAT_MPEG)
        return subtype;
    return container + ", " + subtype;
}

int SoundFileReader::read (juce::AudioBuffer<float>& destination, int startSample, int numSamples)
{
    const auto channels = info.channels;
    // One buffer, resized per call, holds numSamples frames of all channels: 512 stereo frames
    // take 1024 floats.
    interleaved.resize ((size_t) numSamples * (size_t) channels);
    // Silenced only for MPEG, and restored by reset right after the read.
    std::optional<QuietStderr> quiet;
    if ((info.format & SF_FORMAT_TYPEMASK) == SF_FORMAT_MPEG)
        quiet.emplace();
    const auto got = (int) sf_readf_float (handle, interleaved.data(), numSamples);
    quiet.reset();
    // A short count without a libsndfile error is the end of the file, not a failure.
    if (got < 0 || (got < numSamples && sf_error (handle) != SF_ERR_NO_ERROR))
        return -1;

    for (int c = 0; c < channels; ++c)
    {
        auto* out = destination.getWritePointer (c, startSample);
        for (int i = 0; i < got; ++i)
            out[i] = interleaved[(size_t) i * (size_t) channels + (size_t) c];
    }
    // Counts frames per channel over all calls, for findIncompleteness.
    samplesRead += got;
    return got;
}

juce::String SoundFileReader::findIncompleteness() const
{
    const auto announced = getAnnouncedLength();
    // A decoding error wins over a short count, and a short count wins over the log.
    if (sf_error (handle) != SF_ERR_NO_ERROR)
        return source.getFileName() + " is truncated or damaged: decoding stopped after " + juce::String (samplesRead) + (announced >= 0 ? " of " + juce::String (announced) : juce::String()) + " samples (" + juce::String (sf_strerror (handle)).trim().trimCharactersAtEnd (".") + ")";

    // An unknown length (-1) skips this test.
    if (announced >= 0 && samplesRead < announced)
        return source.getFileName() + " is truncated: it announces " + juce::String (announced) + " samples but only " + juce::String (samplesRead) + " could be read";

    const auto truncation = findTruncationInLog();
    if (truncation.isNotEmpty())
        return source.getFileName() + " is truncated: " + truncation;
    return {};
}

juce::String SoundFileReader::findTruncationInLog() const
{
    // libsndfile reads cut-short files without an error and tells only in its log: WAV shortens the
    // data chunk ("data : <announced> (should be <present>)"), AIFF stops at a chunk longer than the
    // file, Ogg streams end without their end-of-stream page.
    char log[8192] = {};
    sf_command (handle, SFC_GET_LOG_INFO, log, sizeof (log));
    const auto lines = juce::StringArray::fromLines (juce::String::fromUTF8 (log));

    for (const auto& rawLine : lines)
    {
        const auto line = rawLine.trim();
        // The first matching line decides; each line is tested for the file-length note, then the
        // missing end-of-stream note, then a data or SSND chunk length.
        if (line.contains ("> file length"))
            return "it ends inside the audio its header announces";
        if (line.contains ("File ended unexpectedly"))
            return "the stream ends without its end-of-stream mark";

        if ((line.startsWith ("data :") || line.startsWith ("SSND :")) && line.contains ("(should be "))
        {
            // "data : 1000000 (should be 400000)" gives announced 1000000 and present 400000,
            // which is reported as truncated.
            const auto announced = line.fromFirstOccurrenceOf (":", false, false).trim().getLargeIntValue();
            const auto present = line.fromFirstOccurrenceOf ("(should be ", false, false).getLargeIntValue();
            // 0 and 0xFFFFFFFF are what recorders write while the length is not known yet.
            if (announced > present && announced != 0xffffffffLL && announced != 0)
                return "its header announces " + juce::String (announced) + " bytes of audio, the file holds " + juce::String (present);
        }
    }
    // Empty means no sign of truncation was found in the log.
    return {};
}
