# One sanitizer per build tree; the flags go on every target, JUCE included, so that
# instrumented and uninstrumented code never mix.
if(ORVANE_SANITIZER STREQUAL "address")
    add_compile_options(-fsanitize=address,undefined -fno-omit-frame-pointer -fno-sanitize-recover=undefined)
    add_link_options(-fsanitize=address,undefined)
elseif(ORVANE_SANITIZER STREQUAL "thread")
    add_compile_options(-fsanitize=thread -fno-omit-frame-pointer)
    add_link_options(-fsanitize=thread)
elseif(NOT ORVANE_SANITIZER STREQUAL "")
    message(FATAL_ERROR "ORVANE_SANITIZER must be empty, address or thread")
endif()
