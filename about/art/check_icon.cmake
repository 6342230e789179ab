# Renders the icon and compares it with the committed one: cmake -DRENDER_ART=... -DEXPECTED=...
# -DOUTPUT=... -P check_icon.cmake
execute_process(COMMAND ${RENDER_ART} icon ${OUTPUT} RESULT_VARIABLE status)
if(NOT status EQUAL 0)
    message(FATAL_ERROR "render_art icon failed: ${status}")
endif()
execute_process(COMMAND ${CMAKE_COMMAND} -E compare_files ${OUTPUT} ${EXPECTED} RESULT_VARIABLE differ)
file(REMOVE ${OUTPUT})
if(NOT differ EQUAL 0)
    message(FATAL_ERROR "render_art's icon differs from ${EXPECTED}: remake the art with about/art/make_art.sh")
endif()
