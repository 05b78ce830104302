# Runs `orvane editor --cpu` briefly on the built bundle under Xvfb and checks its CPU report: the
# message thread's share, the host's own loop measured beforehand, and the editor's own work as
# the difference of the two, each within what a thread, the process and the machine can use. How
# fast the editor is, is not checked.
# cmake -DXVFB_RUN=<xvfb-run> -DORVANE=<orvane> -DBUNDLE=<Orvane.vst3> -P CheckEditorCpuReport.cmake

execute_process(COMMAND "${XVFB_RUN}" -a -s "-screen 0 1024x768x24" "${ORVANE}" editor --seconds 1 --cpu --plugin "${BUNDLE}"
    RESULT_VARIABLE result OUTPUT_VARIABLE output ERROR_VARIABLE errors)
message(STATUS "orvane editor --cpu:\n${output}")
if(NOT result EQUAL 0)
    message(FATAL_ERROR "orvane editor --cpu failed (${result}): ${errors}")
endif()

set(share "(-?[0-9]+\\.[0-9]) %")
if(NOT output MATCHES "process [0-9.]+ s \\(${share} of one core\\)")
    message(FATAL_ERROR "no line with the process's share")
endif()
set(process "${CMAKE_MATCH_1}")
if(NOT output MATCHES "message thread \\(editor\\) ${share}, audio thread ${share}, other threads ${share}")
    message(FATAL_ERROR "no line with the message, audio and other threads' shares")
endif()
set(messageThread "${CMAKE_MATCH_1}")
set(audioThread "${CMAKE_MATCH_2}")
set(otherThreads "${CMAKE_MATCH_3}")
if(NOT output MATCHES "of which this host's own loop ${share} \\(its window empty, before the editor opened\\), the editor's own work ${share}")
    message(FATAL_ERROR "no line with the host's own loop and the editor's own work")
endif()
set(hostAlone "${CMAKE_MATCH_1}")
set(editorOwn "${CMAKE_MATCH_2}")

# Tenths of a percent as integers.
foreach(name process messageThread audioThread otherThreads hostAlone editorOwn)
    string(REPLACE "." "" ${name}Tenths "${${name}}")
    math(EXPR ${name}Tenths "${${name}Tenths}")
endforeach()

# Shares that cannot be: one thread above one core, a process above all cores, time spent below
# nothing, the threads' clocks adding up to more than the process's, an editor that paints every
# tick costing nothing, or the host's loop alone costing more than the loop with the editor in it.
cmake_host_system_information(RESULT cores QUERY NUMBER_OF_LOGICAL_CORES)
math(EXPR allCoresTenths "${cores} * 1000")
foreach(name messageThread audioThread editorOwn)
    if(${name}Tenths LESS_EQUAL 0 OR ${name}Tenths GREATER 1000)
        message(FATAL_ERROR "${name} is ${${name}} %: a thread that worked all along uses more than nothing and at most one core")
    endif()
endforeach()
if(processTenths GREATER allCoresTenths)
    message(FATAL_ERROR "the process used ${process} % of one core, more than the ${cores} cores there are")
endif()
if(otherThreadsTenths LESS 0)
    message(FATAL_ERROR "other threads ${otherThreads} %: the message and audio threads used more than the whole process")
endif()
if(hostAloneTenths LESS 0 OR hostAloneTenths GREATER messageThreadTenths)
    message(FATAL_ERROR "the host's own loop (${hostAlone} %) must be between nothing and the message thread with the editor (${messageThread} %)")
endif()
if(editorOwnTenths GREATER messageThreadTenths)
    message(FATAL_ERROR "the editor's own work (${editorOwn} %) is more than the message thread it runs on (${messageThread} %)")
endif()
