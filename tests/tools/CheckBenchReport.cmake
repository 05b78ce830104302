# Runs `orvane bench` briefly on the built bundle, alone and beside itself, and checks its report:
# every figure present and plausible, and the usage errors. How fast the plug-in is, is not checked.
# cmake -DORVANE=<orvane> -DBUNDLE=<Orvane.vst3> -P CheckBenchReport.cmake

function(expectPositive what text)
    if(NOT text GREATER 0)
        message(FATAL_ERROR "${what} is not a positive number: '${text}'")
    endif()
endfunction()

# Runs the bench with the arguments after `deadlineText` and checks one report section per bundle.
function(checkBench numBundles deadlineText)
    execute_process(COMMAND "${ORVANE}" bench --seconds 1 --rounds 3 ${ARGN}
        RESULT_VARIABLE result OUTPUT_VARIABLE output ERROR_VARIABLE errors)
    message(STATUS "orvane bench ${ARGN}:\n${output}")
    if(NOT result EQUAL 0)
        message(FATAL_ERROR "orvane bench failed (${result}): ${errors}")
    endif()

    string(REGEX MATCHALL "cpu: +[0-9.]+ % of one core \\(median of 3 rounds" cpuLines "${output}")
    string(REGEX MATCHALL "worst block: +[0-9.]+ ms of ${deadlineText} ms \\([0-9.]+ % of its deadline, [0-9]+ of [0-9]+ blocks late\\)" worstLines "${output}")
    string(REGEX MATCHALL "instances per core: +[0-9.]+" instanceLines "${output}")
    foreach(lines cpuLines worstLines instanceLines)
        list(LENGTH ${lines} count)
        if(NOT count EQUAL numBundles)
            message(FATAL_ERROR "expected ${numBundles} report(s), found ${count} matching ${lines}")
        endif()
    endforeach()

    foreach(line IN LISTS cpuLines worstLines instanceLines)
        string(REGEX MATCH "[0-9]+\\.[0-9]+" figure "${line}")
        expectPositive("${line}" "${figure}")
    endforeach()

    if(numBundles EQUAL 2 AND NOT output MATCHES "B / A: +cpu [0-9]+\\.[0-9]+, worst block [0-9]+\\.[0-9]+")
        message(FATAL_ERROR "no ratio B / A in the comparison")
    endif()
endfunction()

checkBench(1 "0.667" --plugin "${BUNDLE}" --mono --rate 96000 --block 64)
checkBench(2 "10.667" --plugin "${BUNDLE}" "${BUNDLE}")

# Usage errors exit with 2, a bundle that cannot be loaded with 1; both say why.
foreach(case "2;--block must be between;--block;0" "2;compares at most two bundles;--plugin;a;b;--plugin;c"
             "1;no plug-in bundle at;--plugin;${BUNDLE}-missing")
    list(POP_FRONT case expectedResult expectedMessage)
    execute_process(COMMAND "${ORVANE}" bench ${case} RESULT_VARIABLE result ERROR_VARIABLE errors OUTPUT_QUIET)
    if(NOT result EQUAL expectedResult OR NOT errors MATCHES "${expectedMessage}")
        message(FATAL_ERROR "orvane bench ${case}: exit ${result}, '${errors}' (expected ${expectedResult} and '${expectedMessage}')")
    endif()
endforeach()
