# One sanitizer per build tree; the flags go on every target, JUCE included, so that
# instrumented and uninstrumented code never mix.
#   address: AddressSanitizer + UndefinedBehaviorSanitizer (with clang also libFuzzer's
#            coverage instrumentation, so the fuzz target shares this build)
#   thread:  ThreadSanitizer
if(ORVANE_SANITIZER STREQUAL "address")
    set(sanitizerFlags -fsanitize=address,undefined -fno-sanitize-recover=undefined -fno-omit-frame-pointer)
    if(CMAKE_CXX_COMPILER_ID MATCHES "Clang")
        list(APPEND sanitizerFlags -fsanitize=fuzzer-no-link)
        set(ORVANE_CAN_FUZZ ON)
    endif()
    add_compile_options(${sanitizerFlags})
    add_link_options(-fsanitize=address,undefined)
elseif(ORVANE_SANITIZER STREQUAL "thread")
    add_compile_options(-fsanitize=thread -fno-omit-frame-pointer)
    add_link_options(-fsanitize=thread)
elseif(NOT ORVANE_SANITIZER STREQUAL "")
    message(FATAL_ERROR "ORVANE_SANITIZER must be empty, address or thread")
endif()

if(NOT ORVANE_SANITIZER STREQUAL "")
    # Sanitized builds keep assertions out of the way of the sanitizers' own reports but keep
    # enough optimisation for the DSP tests to finish quickly.
    add_compile_definitions(ORVANE_SANITIZED_BUILD=1)
    # The sanitizers' reports need file and line only; full debug information for JUCE's large
    # units is much of these builds' time.
    if(CMAKE_CXX_COMPILER_ID MATCHES "Clang")
        add_compile_options(-gline-tables-only)
    endif()
endif()
