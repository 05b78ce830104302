/*
 * Loads a VST3 binary and holds its handle, its entry result and its factory for the object's
 * lifetime. The destructor undoes the loading in reverse order: it releases the factory, then
 * calls ModuleExit, then closes the library. If a step fails, the members after it keep their
 * defaults, so callers check factory for null.
 */
#pragma once

#include <pluginterfaces/base/ipluginbase.h>

#include <dlfcn.h>

/** A VST3 bundle's shared object, opened and initialised as a VST3 host on Linux does
    (dlopen, ModuleEntry, GetPluginFactory), and closed again (ModuleExit, dlclose). */
class Vst3Module
{
public:
    explicit Vst3Module (const char* binaryPath)
    {
        handle = dlopen (binaryPath, RTLD_NOW | RTLD_LOCAL);
        if (handle == nullptr)
            return;

        using EntryFunction = bool (*) (void*);
        if (auto entry = (EntryFunction) dlsym (handle, "ModuleEntry"))
            entered = entry (handle);

        using FactoryFunction = Steinberg::IPluginFactory* (*)();
        if (auto getFactory = (FactoryFunction) dlsym (handle, "GetPluginFactory"))
            factory = getFactory();
    }

    ~Vst3Module()
    {
        if (factory != nullptr)
            factory->release();
        if (handle != nullptr)
        {
            using ExitFunction = bool (*)();
            /* ModuleExit runs only when ModuleEntry was found and returned true. */
            if (auto exitModule = (ExitFunction) dlsym (handle, "ModuleExit"); exitModule != nullptr && entered)
                exitModule();
            dlclose (handle);
        }
    }

    Vst3Module (const Vst3Module&) = delete;
    Vst3Module& operator= (const Vst3Module&) = delete;

    void* handle = nullptr;
    bool entered = false;
    Steinberg::IPluginFactory* factory = nullptr;
};
