# Renders the manual page PAGE as HTML into HTML with mandoc (MANDOC), and
# turns each mention of another page of LINKED, such as vaultix-check(1),
# into a link to that page's file beside it. Run at build time:
#   cmake -DMANDOC=... -DPAGE=doc/x.1 -DHTML=out/x.html -DLINKED="a;b" -P render_html.cmake
execute_process(COMMAND ${MANDOC} -Thtml ${PAGE} OUTPUT_VARIABLE html RESULT_VARIABLE failed)
if(failed)
  message(FATAL_ERROR "mandoc could not render ${PAGE}")
endif()
foreach(page IN LISTS LINKED)
  string(REPLACE "<b>${page}</b>(1)" "<a href=\"${page}.html\"><b>${page}</b>(1)</a>" html "${html}")
endforeach()
get_filename_component(folder ${HTML} DIRECTORY)
file(MAKE_DIRECTORY ${folder})
file(WRITE ${HTML} "${html}")
