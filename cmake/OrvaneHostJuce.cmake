# JUCE configured as a VST3 host, for the command-line host and the tests that load the built
# bundle exactly as a DAW does. It is a separate build of the modules because hosting changes
# their configuration; everything that hosts the plug-in links this one library.
add_library(OrvaneHostJuce STATIC)

target_link_libraries(OrvaneHostJuce
    PRIVATE
        juce::juce_audio_processors
        juce::juce_audio_formats
        juce::juce_dsp
        juce::juce_gui_basics
    PUBLIC
        juce::juce_recommended_config_flags)

target_compile_definitions(OrvaneHostJuce
    PUBLIC
        JUCE_PLUGINHOST_VST3=1
        JUCE_PLUGINHOST_AU=0
        JUCE_PLUGINHOST_LADSPA=0
        JUCE_PLUGINHOST_LV2=0
        JUCE_WEB_BROWSER=0
        JUCE_USE_CURL=0
        JUCE_USE_FLAC=0
        JUCE_USE_OGGVORBIS=0
        JUCE_USE_MP3AUDIOFORMAT=0
        JUCE_STANDALONE_APPLICATION=1
        JUCE_MODAL_LOOPS_PERMITTED=1)

target_compile_definitions(OrvaneHostJuce INTERFACE $<TARGET_PROPERTY:OrvaneHostJuce,COMPILE_DEFINITIONS>)
target_include_directories(OrvaneHostJuce INTERFACE $<TARGET_PROPERTY:OrvaneHostJuce,INCLUDE_DIRECTORIES>)

# The VST3 SDK headers that ship with JUCE, for reading the factory of the built bundle directly.
set(ORVANE_VST3_SDK_DIR "${JUCE_MODULES_DIR}/juce_audio_processors/format_types/VST3_SDK")

# Debian's JUCE decodes images with the system's libpng and libjpeg; its own targets link them
# through this helper target, which a plain static library has to name itself.
if(TARGET juce::pkgconfig_JUCE_IMG_LINUX_DEPS)
    target_link_libraries(OrvaneHostJuce PUBLIC juce::pkgconfig_JUCE_IMG_LINUX_DEPS)
endif()
