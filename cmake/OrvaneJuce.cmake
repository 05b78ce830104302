# Finds JUCE 8. Without -DJUCE_DIR the project fetches JUCE 8.0.6 as Debian 13 packages it
# (sources only) into a cache folder and builds it with Debian 12's juceaide.
if(NOT JUCE_DIR)
    set(ORVANE_JUCE_CACHE "${CMAKE_SOURCE_DIR}/.cache/juce" CACHE PATH "Where the fetched JUCE sources are kept")
    execute_process(
        COMMAND "${CMAKE_SOURCE_DIR}/scripts/fetch-juce.sh" "${ORVANE_JUCE_CACHE}"
        OUTPUT_VARIABLE fetchedJuceDir
        OUTPUT_STRIP_TRAILING_WHITESPACE
        RESULT_VARIABLE fetchResult)
    if(NOT fetchResult EQUAL 0)
        message(FATAL_ERROR "Fetching JUCE 8.0.6 failed; run scripts/install-deps.sh first, or pass -DJUCE_DIR=<JUCE 8 CMake package folder>")
    endif()
    set(JUCE_DIR "${fetchedJuceDir}" CACHE PATH "Folder of JUCEConfig.cmake" FORCE)
endif()

find_package(JUCE CONFIG REQUIRED)
if(JUCE_VERSION VERSION_LESS 8.0)
    message(FATAL_ERROR "Orvane needs JUCE 8 (found ${JUCE_VERSION} in ${JUCE_DIR})")
endif()
message(STATUS "JUCE ${JUCE_VERSION} from ${JUCE_DIR}")
