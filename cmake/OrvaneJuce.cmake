# Finds JUCE 8. Without -DJUCE_DIR the project fetches JUCE 8.0.6 as Debian 13 packages it
# (sources only) into a cache folder, applies the project's patches to it (scripts/juce-patches/)
# and builds it with Debian 12's juceaide.
set(ORVANE_JUCE_CACHE "${CMAKE_SOURCE_DIR}/.cache/juce" CACHE PATH "Where the fetched JUCE sources are kept")
# The script runs on every configure of a build tree that uses the fetched JUCE, so that a cache
# fetched before a patch was added or changed is brought up to date; it is quick when nothing changed.
string(FIND "${JUCE_DIR}" "${ORVANE_JUCE_CACHE}/" fetchedJucePosition)
if(NOT JUCE_DIR OR fetchedJucePosition EQUAL 0)
    execute_process(
        COMMAND "${CMAKE_SOURCE_DIR}/scripts/fetch-juce.sh" "${ORVANE_JUCE_CACHE}"
        OUTPUT_VARIABLE fetchedJuceDir
        OUTPUT_STRIP_TRAILING_WHITESPACE
        RESULT_VARIABLE fetchResult)
    if(NOT fetchResult EQUAL 0)
        message(FATAL_ERROR "Fetching or patching JUCE 8.0.6 failed (see above); run scripts/install-deps.sh first, or pass -DJUCE_DIR=<JUCE 8 CMake package folder>")
    endif()
    set(JUCE_DIR "${fetchedJuceDir}" CACHE PATH "Folder of JUCEConfig.cmake" FORCE)
    file(GLOB jucePatches CONFIGURE_DEPENDS "${CMAKE_SOURCE_DIR}/scripts/juce-patches/*.patch")
    set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS "${CMAKE_SOURCE_DIR}/scripts/fetch-juce.sh" ${jucePatches})
endif()

find_package(JUCE CONFIG REQUIRED)
if(JUCE_VERSION VERSION_LESS 8.0)
    message(FATAL_ERROR "Orvane needs JUCE 8 (found ${JUCE_VERSION} in ${JUCE_DIR})")
endif()
message(STATUS "JUCE ${JUCE_VERSION} from ${JUCE_DIR}")

# Another JUCE lacks the patched VST3 wrapper: it overruns its buffers when a host sends longer
# blocks than it announced (scripts/juce-patches/vst3-overlong-blocks.patch).
file(STRINGS "${JUCE_MODULES_DIR}/juce_audio_plugin_client/juce_audio_plugin_client_VST3.cpp" overlongFix
     LIMIT_COUNT 1 REGEX "overlongBlocks\\.process")
if(NOT overlongFix)
    message(WARNING "The VST3 wrapper of the JUCE in ${JUCE_DIR} does not split blocks longer than the host "
                    "announced: such hosts will crash Orvane. Apply scripts/juce-patches/*.patch to it, or build "
                    "with the fetched JUCE (configure without -DJUCE_DIR).")
endif()
