# Regenerates the artwork into a scratch folder and compares it byte for byte with the committed
# PNGs. Run by CTest:
#   cmake -DGENERATOR=<orvane-artwork> -DOUTPUT=<scratch folder> -DCOMMITTED=<resources folder> -P CompareArtwork.cmake
# After an intended change of the drawing, regenerate with: orvane-artwork resources
file(REMOVE_RECURSE "${OUTPUT}")
execute_process(COMMAND "${GENERATOR}" "${OUTPUT}" RESULT_VARIABLE result)
if(NOT result EQUAL 0)
    message(FATAL_ERROR "orvane-artwork failed (${result})")
endif()

set(mismatches "")
foreach(name BackgroundImage.png GradientTexture.png KnobFilmStrip.png)
    execute_process(COMMAND "${CMAKE_COMMAND}" -E compare_files "${OUTPUT}/${name}" "${COMMITTED}/${name}" RESULT_VARIABLE different)
    if(different)
        list(APPEND mismatches "${name}")
    endif()
endforeach()

if(mismatches)
    message(FATAL_ERROR "the committed artwork differs from what orvane-artwork draws: ${mismatches}\n"
                        "(compare ${OUTPUT} with ${COMMITTED}; regenerate with: orvane-artwork ${COMMITTED})")
endif()
message(STATUS "the committed artwork is exactly what orvane-artwork draws")
