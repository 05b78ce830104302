#pragma once

#include <memory>
#include <mutex>
#include <utility>
#include <vector>

namespace dsp
{
/** Read-only tables shared by every unit in the process that asks for the same key: the FFT's
    twiddles, a response's spectra. A host with many tracks runs them one after another; tables
    each instance holds a copy of come in cold at every block, a shared one stays in the caches
    from track to track.

    get() runs on the preparing thread (it locks, and the first request for a key builds the
    value); the audio thread only reads through what it returned. A value lives as long as some
    unit holds it; the next request after that builds it again. Keys are compared with ==, so a
    key of floats should hold their bit patterns if NaNs could occur. */
template <typename Key, typename Value>
class SharedConstants
{
public:
    /** The value for the key, constructed from `args` if nobody holds one. */
    template <typename... Args>
    static std::shared_ptr<const Value> get (const Key& key, Args&&... args)
    {
        auto& registry = getRegistry();
        const std::lock_guard<std::mutex> lock (registry.mutex);

        std::shared_ptr<const Value> found;
        auto& entries = registry.entries;
        for (auto entry = entries.begin(); entry != entries.end();)
        {
            auto value = entry->second.lock();
            if (value == nullptr)
            {
                entry = entries.erase (entry);
                continue;
            }
            if (found == nullptr && entry->first == key)
                found = std::move (value);
            ++entry;
        }

        if (found == nullptr)
        {
            found = std::make_shared<const Value> (std::forward<Args> (args)...);
            entries.emplace_back (key, found);
        }
        return found;
    }

private:
    struct Registry
    {
        std::mutex mutex;
        std::vector<std::pair<Key, std::weak_ptr<const Value>>> entries;
    };

    // A static of the function, not of the heap: a bundle a host unloads takes it along.
    static Registry& getRegistry()
    {
        static Registry registry;
        return registry;
    }
};
} // namespace dsp
