# Install rules and the Debian package (cmake --build build --target package, CPack's DEB
# generator): orvane_<version>_<arch>.deb with the plug-in where Linux hosts scan for it, the
# command-line host and what it runs, the copyright file, a changelog and a manual page.
#
#   /usr/lib/vst3/Orvane.vst3                  the VST3 bundle as built, shared object stripped
#   /usr/lib/lv2/Orvane.lv2                    the LV2 bundle as built, likewise
#   /usr/bin/orvane                            command-line host
#   /usr/libexec/orvane/orvane-snapshot        its editor-snapshot helper
#   /usr/share/doc/orvane/copyright            Orvane, what is compiled in, the fonts' OFL
#   /usr/share/doc/orvane/changelog.gz, /usr/share/man/man1/orvane.1.gz
#   /usr/share/bash-completion/completions/orvane   completion of its commands and options
#
# Dependencies are computed by dpkg-shlibdeps from every ELF file in the package (the bundle's
# shared object included), so a library the plug-in or the tools start to link (libhwy1, say)
# becomes a dependency without a line here.

# Installs a plug-in bundle as JUCE built it (the whole folder: shared object, metadata) into
# `destination`, files 0644 as Debian wants shared objects, and strips the shared object when the
# install strips (the package does).
function(orvane_install_plugin_bundle formatTarget destination)
    set(bundle "$<GENEX_EVAL:$<TARGET_PROPERTY:${formatTarget},JUCE_PLUGIN_ARTEFACT_FILE>>")
    install(DIRECTORY "${bundle}"
        DESTINATION "${destination}"
        FILE_PERMISSIONS OWNER_READ OWNER_WRITE GROUP_READ WORLD_READ
        DIRECTORY_PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)

    # The shared object's place inside the bundle differs by format; install(TARGETS) cannot put
    # it there, so strip the installed copy the way install(TARGETS) would.
    install(CODE "
        if(CMAKE_INSTALL_DO_STRIP)
            get_filename_component(bundleParent \"${bundle}\" DIRECTORY)
            file(RELATIVE_PATH inBundle \"\${bundleParent}\" \"$<TARGET_FILE:${formatTarget}>\")
            set(installed \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/${destination}/\${inBundle}\")
            message(STATUS \"Stripping: \${installed}\")
            execute_process(COMMAND \"${CMAKE_STRIP}\" --strip-unneeded --remove-section=.comment --remove-section=.note \"\${installed}\"
                            RESULT_VARIABLE stripped)
            if(NOT stripped EQUAL 0)
                message(FATAL_ERROR \"strip failed on \${installed}\")
            endif()
        endif()")
endfunction()

orvane_install_plugin_bundle(Orvane_VST3 lib/vst3)
orvane_install_plugin_bundle(Orvane_LV2 lib/lv2)

if(TARGET orvane)
    install(TARGETS orvane RUNTIME DESTINATION bin)
    # orvane looks for it in ../libexec/orvane when it is not beside it (tools/orvane/SnapshotCommand.cpp).
    install(TARGETS orvane-snapshot RUNTIME DESTINATION libexec/orvane)
    # The manual page carries the project's version. Debian wants it compressed, reproducibly
    # (-n: no name or time stamp).
    configure_file("${PROJECT_SOURCE_DIR}/packaging/orvane.1" "${CMAKE_CURRENT_BINARY_DIR}/packaging/orvane.1" @ONLY)
    set(manPage "${CMAKE_CURRENT_BINARY_DIR}/packaging/orvane.1.gz")
    add_custom_command(OUTPUT "${manPage}"
        COMMAND gzip -9nc "${CMAKE_CURRENT_BINARY_DIR}/packaging/orvane.1" > "${manPage}"
        DEPENDS "${CMAKE_CURRENT_BINARY_DIR}/packaging/orvane.1"
        VERBATIM)
    add_custom_target(orvane-manual ALL DEPENDS "${manPage}")
    install(FILES "${manPage}" DESTINATION share/man/man1)
    # bash-completion loads it the first time orvane is completed.
    install(FILES "${PROJECT_SOURCE_DIR}/packaging/orvane.bash-completion" DESTINATION share/bash-completion/completions RENAME orvane)
endif()

set(changelog "${CMAKE_CURRENT_BINARY_DIR}/packaging/changelog.gz")
add_custom_command(OUTPUT "${changelog}"
    COMMAND "${CMAKE_COMMAND}" -E make_directory "${CMAKE_CURRENT_BINARY_DIR}/packaging"
    COMMAND gzip -9nc "${PROJECT_SOURCE_DIR}/packaging/changelog" > "${changelog}"
    DEPENDS "${PROJECT_SOURCE_DIR}/packaging/changelog"
    VERBATIM)
add_custom_target(orvane-changelog ALL DEPENDS "${changelog}")
install(FILES "${changelog}" "${PROJECT_SOURCE_DIR}/packaging/copyright" DESTINATION share/doc/orvane)

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME orvane)
set(CPACK_PACKAGE_VENDOR "Kestova")
set(CPACK_PACKAGE_VERSION "${PROJECT_VERSION}")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "stereo spatial effect plug-in (VST3, LV2) with a command-line host")
# CPack indents the lines and marks the empty one as Debian's paragraph break.
set(CPACK_DEBIAN_PACKAGE_DESCRIPTION "Orvane derives a band-limited, compressed and gently saturated wet signal
from the mid/side image of a stereo track and adds it under the Level
control, with an equaliser that follows Level and an output trim that keeps
the loudness from rising. The VST3 and LV2 bundles go where Linux hosts scan
for plug-ins (/usr/lib/vst3, /usr/lib/lv2).

The orvane command loads the plug-in as a host does: it describes it, renders
audio files of any length (WAV, AIFF, FLAC, Ogg Vorbis, Opus, MP3) and tells
how much of their loudness survives mono before and after, and draws its
measured responses, loudness and correlation reports and vectorscopes with
gnuplot.")
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_MAINTAINER "Kestova <support@kestova.example>")
set(CPACK_DEBIAN_PACKAGE_SECTION sound)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_HOMEPAGE "https://kestova.example")
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# The Debian architecture the package is for: the build machine's, or the one a cross build's
# toolchain targets (CPack would otherwise name the build machine's).
if(CMAKE_CROSSCOMPILING)
    execute_process(COMMAND dpkg-architecture -t "${CMAKE_LIBRARY_ARCHITECTURE}" -qDEB_HOST_ARCH
        OUTPUT_VARIABLE ORVANE_DEBIAN_ARCHITECTURE OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET RESULT_VARIABLE archResult)
    if(NOT archResult EQUAL 0 OR NOT ORVANE_DEBIAN_ARCHITECTURE)
        message(FATAL_ERROR "dpkg-architecture knows no Debian architecture for \"${CMAKE_LIBRARY_ARCHITECTURE}\" (set CMAKE_LIBRARY_ARCHITECTURE in the toolchain file)")
    endif()
    set(CPACK_DEBIAN_PACKAGE_ARCHITECTURE "${ORVANE_DEBIAN_ARCHITECTURE}")
else()
    execute_process(COMMAND dpkg --print-architecture OUTPUT_VARIABLE ORVANE_DEBIAN_ARCHITECTURE OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET)
endif()
# Only the pictures need it, and they say so when it is missing.
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "gnuplot-nox | gnuplot")
include(CPack)
