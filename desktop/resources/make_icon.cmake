# Draws the program icon from the interface's SVG icon: one image per size Windows asks for
# (16 to 256 pixels square, 32-bit with alpha), joined into one .ico file.
#   cmake -DSVG=icon.svg -DOUT=program.ico -P make_icon.cmake
find_program(THUMBNAILER gdk-pixbuf-thumbnailer REQUIRED)
find_program(CONVERT convert REQUIRED)
get_filename_component(dir ${OUT} DIRECTORY)
set(work ${dir}/icon-images)
file(MAKE_DIRECTORY ${work})
set(images "")
foreach(size 16 24 32 48 64 256)
  execute_process(COMMAND ${THUMBNAILER} -s ${size} ${SVG} ${work}/${size}.png
                  RESULT_VARIABLE rc)
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "could not draw ${SVG} at ${size} pixels")
  endif()
  list(APPEND images ${work}/${size}.png)
endforeach()
# PNG32: keep the alpha channel at every size; ImageMagick stores the 256-pixel image as PNG
# inside the icon, as Windows expects, and the others as 32-bit bitmaps.
execute_process(COMMAND ${CONVERT} ${images} -define png:format=png32 ${OUT} RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "could not write ${OUT}")
endif()
