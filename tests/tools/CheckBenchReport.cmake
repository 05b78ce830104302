# Runs `orvane bench` briefly on the built bundle, alone and beside itself, back to back, paced
# and with several instances, and checks its report: every figure present, plausible and
# consistent with the others, paced runs taking their audio's time on the wall clock, and the
# usage errors. How fast the plug-in is, is not checked.
# cmake -DORVANE=<orvane> -DBUNDLE=<Orvane.vst3> -P CheckBenchReport.cmake
cmake_minimum_required(VERSION 3.22)

function(expectPositive what text)
    if(NOT text GREATER 0)
        message(FATAL_ERROR "${what} is not a positive number: '${text}'")
    endif()
endfunction()

# A figure printed with three decimals ("12.345", "-0.002") in thousandths, for CMake's integer arithmetic.
function(toThousandths text outVariable)
    if(NOT text MATCHES "^-?[0-9]+\\.[0-9][0-9][0-9]$")
        message(FATAL_ERROR "'${text}' is not a figure with three decimals")
    endif()
    string(REPLACE "." "" digits "${text}")
    string(REGEX MATCH "^(-?)0*([0-9]+)$" digits "${digits}") # no leading zeros: not octal, not empty
    set(${outVariable} "${CMAKE_MATCH_1}${CMAKE_MATCH_2}" PARENT_SCOPE)
endfunction()

function(expectNear what actual expected tolerance)
    math(EXPR difference "${actual} - (${expected})")
    if(difference LESS -${tolerance} OR difference GREATER ${tolerance})
        message(FATAL_ERROR "${what}: ${actual} thousandths, expected ${expected} within ${tolerance}")
    endif()
endfunction()

# The first figure with three decimals after `label` in each of `lines`, in thousandths.
function(figuresAfter label lines outVariable)
    set(figures "")
    foreach(line IN LISTS lines)
        string(REGEX MATCH "${label} +(-?[0-9]+\\.[0-9]+)" ignored "${line}")
        toThousandths("${CMAKE_MATCH_1}" figure)
        list(APPEND figures ${figure})
    endforeach()
    set(${outVariable} ${figures} PARENT_SCOPE)
endfunction()

# Runs the bench with the arguments after `deadlineText` and checks one report section per bundle.
function(checkBench numBundles deadlineText)
    set(seconds 1)
    set(paced OFF)
    if("--paced" IN_LIST ARGN)
        set(paced ON)
    endif()
    set(instances 1)
    list(FIND ARGN "--instances" at)
    if(at GREATER -1)
        math(EXPR at "${at} + 1")
        list(GET ARGN ${at} instances)
    endif()

    string(TIMESTAMP started "%s" UTC)
    execute_process(COMMAND "${ORVANE}" bench --seconds ${seconds} --rounds 3 ${ARGN}
        RESULT_VARIABLE result OUTPUT_VARIABLE output ERROR_VARIABLE errors)
    string(TIMESTAMP finished "%s" UTC)
    message(STATUS "orvane bench ${ARGN}:\n${output}")
    if(NOT result EQUAL 0)
        message(FATAL_ERROR "orvane bench failed (${result}): ${errors}")
    endif()

    string(REGEX MATCHALL "\n  cpu: +[0-9.]+ % of one core \\(median of 3 rounds" cpuLines "${output}")
    string(REGEX MATCHALL "worst block: +[0-9.]+ ms of ${deadlineText} ms \\([0-9.]+ % of its deadline, [0-9]+ of [0-9]+ blocks late\\)" worstLines "${output}")
    string(REGEX MATCHALL "instances per core: +[0-9.]+" instanceLines "${output}")
    string(REGEX MATCHALL "above the floor: +-?[0-9.]+ % of one core\n" aboveLines "${output}")
    foreach(lines cpuLines worstLines instanceLines aboveLines)
        list(LENGTH ${lines} count)
        if(NOT count EQUAL numBundles)
            message(FATAL_ERROR "expected ${numBundles} report(s), found ${count} matching ${lines}")
        endif()
    endforeach()

    # Each report's rounds: the lowest and the highest cpu, in thousandths.
    string(REGEX MATCHALL "\n  cpu: +[0-9.]+ % of one core \\(median of 3 rounds, [0-9.]+ to [0-9.]+\\)" ranges "${output}")
    figuresAfter("rounds," "${ranges}" lowests)
    figuresAfter("to" "${ranges}" highests)

    foreach(line IN LISTS cpuLines worstLines instanceLines)
        string(REGEX MATCH "[0-9]+\\.[0-9]+" figure "${line}")
        expectPositive("${line}" "${figure}")
    endforeach()

    # The floor (no plug-in called) costs something, less than any plug-in; what the plug-in
    # costs above it is the difference.
    if(NOT output MATCHES "\nfloor: +([0-9]+\\.[0-9]+) % of one core \\(median of 3 rounds, [0-9.]+ to [0-9.]+\\), the same loop without calling a plug-in\n")
        message(FATAL_ERROR "no floor in the report")
    endif()
    toThousandths("${CMAKE_MATCH_1}" floor)
    figuresAfter("cpu:" "${cpuLines}" cpus)
    figuresAfter("above the floor:" "${aboveLines}" aboves)
    foreach(cpu above IN ZIP_LISTS cpus aboves)
        if(NOT floor LESS cpu OR NOT above GREATER 0)
            message(FATAL_ERROR "the floor (${floor} thousandths) must cost less than the plug-in (${cpu})")
        endif()
        expectNear("above the floor" ${above} "${cpu} - ${floor}" 2)
    endforeach()

    set(expectedMode "blocks back to back")
    if(paced)
        set(expectedMode "each block at its time on the wall clock")
    endif()
    if(NOT output MATCHES "^bench: [^\n]*, ${expectedMode}")
        message(FATAL_ERROR "the report does not say '${expectedMode}'")
    endif()

    # A paced run takes at least its audio's time, for each bundle and for the floor (the clock
    # read here counts whole seconds).
    math(EXPR elapsed "${finished} - ${started}")
    math(EXPR atLeast "(${numBundles} + 1) * ${seconds} - 1")
    if(paced AND elapsed LESS atLeast)
        message(FATAL_ERROR "the paced run took ${elapsed} s, not even ${atLeast} s")
    endif()

    # Several instances: the cost of all of them is the cost per instance times their number.
    string(REGEX MATCHALL "all instances: +[0-9.]+ % of one core \\(${instances} in turn\\)" allLines "${output}")
    list(LENGTH allLines count)
    if(instances GREATER 1)
        if(NOT count EQUAL numBundles OR NOT output MATCHES "; ${instances} instances of each plug-in in turn in every block, cpu per instance")
            message(FATAL_ERROR "expected ${numBundles} report(s) of all ${instances} instances")
        endif()
        figuresAfter("all instances:" "${allLines}" alls)
        foreach(cpu all IN ZIP_LISTS cpus alls)
            expectNear("all instances" ${all} "${cpu} * ${instances}" ${instances})
        endforeach()

        # By position: the first instance of each block and each of the others cost something,
        # their ratio is the one printed, and together they make the mean of the rounds, which
        # lies within the rounds' range.
        string(REGEX MATCHALL "by position: +[0-9.]+ % of one core the first in each block, [0-9.]+ % each of the others, [0-9.]+ times as much \\(means of all rounds\\)"
            positionLines "${output}")
        list(LENGTH positionLines count)
        if(NOT count EQUAL numBundles)
            message(FATAL_ERROR "expected ${numBundles} report(s) by position, found ${count}")
        endif()
        figuresAfter("by position:" "${positionLines}" firsts)
        figuresAfter("block," "${positionLines}" others)
        figuresAfter("others," "${positionLines}" positionRatios)
        foreach(first other positionRatio lowest highest IN ZIP_LISTS firsts others positionRatios lowests highests)
            expectPositive("the first instance's cost" ${first})
            expectPositive("the other instances' cost" ${other})
            math(EXPR expectedRatio "${first} * 1000 / ${other}")
            math(EXPR tolerance "2 + 2000 * ${first} / (${other} * ${other})")
            expectNear("first / others" ${positionRatio} ${expectedRatio} ${tolerance})
            math(EXPR mean "(${first} + (${instances} - 1) * ${other}) / ${instances}")
            math(EXPR lowest "${lowest} - 2")
            math(EXPR highest "${highest} + 2")
            if(mean LESS lowest OR mean GREATER highest)
                message(FATAL_ERROR "by position the mean is ${mean} thousandths, outside the rounds' ${lowest} to ${highest}")
            endif()
        endforeach()
    elseif(NOT count EQUAL 0)
        message(FATAL_ERROR "a report of all instances with one instance")
    endif()

    # Paced or with several instances, the run is set against one instance back to back.
    string(REGEX MATCHALL "back to back: +[0-9.]+ % of one core \\(median of 3 rounds, [0-9.]+ to [0-9.]+\\), one instance unpaced\n  against that: +[0-9.]+ times as much per instance \\(-?[0-9.]+ above the floors\\)"
        backLines "${output}")
    list(LENGTH backLines count)
    if(paced OR instances GREATER 1)
        if(NOT count EQUAL numBundles)
            message(FATAL_ERROR "expected ${numBundles} report(s) against one instance back to back, found ${count}")
        endif()
        figuresAfter("back to back:" "${backLines}" backs)
        figuresAfter("against that:" "${backLines}" factors)
        foreach(cpu back factor IN ZIP_LISTS cpus backs factors)
            expectPositive("back to back" ${back})
            math(EXPR product "${factor} * ${back} / 1000")
            math(EXPR tolerance "${cpu} / 50 + 2")
            expectNear("against that times back to back" ${product} ${cpu} ${tolerance})
        endforeach()
    elseif(NOT count EQUAL 0)
        message(FATAL_ERROR "a comparison with back to back in a run that is back to back")
    endif()

    if(numBundles EQUAL 2)
        set(ratioLine "B / A: +cpu [0-9]+\\.[0-9]+, worst block [0-9]+\\.[0-9]+, above the floor -?[0-9]+\\.[0-9]+")
        if(paced OR instances GREATER 1)
            string(APPEND ratioLine ", back to back [0-9]+\\.[0-9]+")
        endif()
        if(NOT output MATCHES "${ratioLine}\n")
            message(FATAL_ERROR "no ratio B / A in the comparison")
        endif()

        # Round by round: each round's B / A lies between the lowest B over the highest A and the
        # highest B over the lowest A, its median between its lowest and highest, and B is cheaper
        # in no round if every ratio is above 1, in every round if every ratio is below.
        if(NOT output MATCHES "\nB / A by round: +cpu median ([0-9]+\\.[0-9]+) \\(([0-9]+\\.[0-9]+) to ([0-9]+\\.[0-9]+)\\), B cheaper in ([0-9]+) of 3 rounds\n")
            message(FATAL_ERROR "no ratio B / A by round in the comparison")
        endif()
        set(cheaperRounds ${CMAKE_MATCH_4})
        toThousandths("${CMAKE_MATCH_1}" middle)
        toThousandths("${CMAKE_MATCH_2}" lowest)
        toThousandths("${CMAKE_MATCH_3}" highest)
        list(GET lowests 0 aLowest)
        list(GET lowests 1 bLowest)
        list(GET highests 0 aHighest)
        list(GET highests 1 bHighest)
        math(EXPR floorRatio "${bLowest} * 1000 / ${aHighest}")
        math(EXPR ceilingRatio "${bHighest} * 1000 / ${aLowest}")
        math(EXPR tolerance "2 + 2000 / ${aLowest}") # the printed figures are rounded to thousandths
        math(EXPR floorRatio "${floorRatio} - ${tolerance}")
        math(EXPR ceilingRatio "${ceilingRatio} + ${tolerance}")
        if(lowest LESS floorRatio OR highest GREATER ceilingRatio OR middle LESS lowest OR middle GREATER highest
           OR cheaperRounds GREATER 3 OR (lowest GREATER 1000 AND NOT cheaperRounds EQUAL 0)
           OR (highest LESS 1000 AND NOT cheaperRounds EQUAL 3))
            message(FATAL_ERROR "B / A by round ${lowest} .. ${middle} .. ${highest} (thousandths) does not fit the rounds "
                                "of A (${aLowest} to ${aHighest}) and B (${bLowest} to ${bHighest}), or ${cheaperRounds} of 3 rounds")
        endif()
    endif()
endfunction()

checkBench(1 "0.667" --plugin "${BUNDLE}" --mono --rate 96000 --block 64)
checkBench(2 "10.667" --plugin "${BUNDLE}" "${BUNDLE}")
checkBench(1 "1.333" --plugin "${BUNDLE}" --block 64 --paced)
checkBench(2 "10.667" --plugin "${BUNDLE}" "${BUNDLE}" --paced --instances 3)
checkBench(1 "10.667" --plugin "${BUNDLE}" --instances 4)

# Usage errors exit with 2, a bundle that cannot be loaded with 1; both say why.
foreach(case "2;--block must be between;--block;0" "2;compares at most two bundles;--plugin;a;b;--plugin;c"
             "2;--instances must be between 1 and 256;--instances;257"
             "2;--instances needs a value;--instances"
             "1;no plug-in bundle at;--plugin;${BUNDLE}-missing")
    list(POP_FRONT case expectedResult expectedMessage)
    execute_process(COMMAND "${ORVANE}" bench ${case} RESULT_VARIABLE result ERROR_VARIABLE errors OUTPUT_QUIET)
    if(NOT result EQUAL expectedResult OR NOT errors MATCHES "${expectedMessage}")
        message(FATAL_ERROR "orvane bench ${case}: exit ${result}, '${errors}' (expected ${expectedResult} and '${expectedMessage}')")
    endif()
endforeach()
