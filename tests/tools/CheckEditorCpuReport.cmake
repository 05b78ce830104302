# Runs `orvane editor --cpu` briefly on the built bundle under Xvfb and checks its CPU report: the
# message thread's share, the host's own loop measured beforehand, and the editor's own work as
# the difference of the two. How fast the editor is, is not checked.
# cmake -DXVFB_RUN=<xvfb-run> -DORVANE=<orvane> -DBUNDLE=<Orvane.vst3> -P CheckEditorCpuReport.cmake

execute_process(COMMAND "${XVFB_RUN}" -a -s "-screen 0 1024x768x24" "${ORVANE}" editor --seconds 1 --cpu --plugin "${BUNDLE}"
    RESULT_VARIABLE result OUTPUT_VARIABLE output ERROR_VARIABLE errors)
message(STATUS "orvane editor --cpu:\n${output}")
if(NOT result EQUAL 0)
    message(FATAL_ERROR "orvane editor --cpu failed (${result}): ${errors}")
endif()

set(share "(-?[0-9]+\\.[0-9]) %")
if(NOT output MATCHES "message thread \\(editor\\) ${share}, audio thread ${share}, other threads ${share}")
    message(FATAL_ERROR "no line with the message, audio and other threads' shares")
endif()
set(messageThread "${CMAKE_MATCH_1}")
set(audioThread "${CMAKE_MATCH_2}")
if(NOT output MATCHES "of which this host's own loop ${share} \\(its window empty, before the editor opened\\), the editor's own work ${share}")
    message(FATAL_ERROR "no line with the host's own loop and the editor's own work")
endif()
set(hostAlone "${CMAKE_MATCH_1}")
set(editorOwn "${CMAKE_MATCH_2}")

# Tenths of a percent as integers; each printed figure is rounded on its own, so the difference
# may be off by one tenth.
foreach(name messageThread audioThread hostAlone editorOwn)
    string(REPLACE "." "" ${name}Tenths "${${name}}")
    math(EXPR ${name}Tenths "${${name}Tenths}")
endforeach()
# The window paints and the audio plays all along; the host's idle loop may round to nothing.
foreach(name messageThread audioThread)
    if(${name}Tenths LESS_EQUAL 0)
        message(FATAL_ERROR "${name} is ${${name}} %: some CPU time was spent there")
    endif()
endforeach()
if(hostAloneTenths LESS 0)
    message(FATAL_ERROR "the host's own loop is ${hostAlone} %")
endif()
math(EXPR mismatch "${messageThreadTenths} - ${hostAloneTenths} - ${editorOwnTenths}")
if(mismatch GREATER 1 OR mismatch LESS -1)
    message(FATAL_ERROR "the editor's own work (${editorOwn} %) is not the message thread's ${messageThread} % less the host's ${hostAlone} %")
endif()
