# Copies the text file IN to OUT with CRLF line ends, as Windows' own
# editors expect, and a UTF-8 byte order mark so that they do not take its
# few non-ASCII characters for another code page:
#   cmake -DIN=README.md -DOUT=README.txt -P windows_text.cmake
file(READ ${IN} text)
string(REPLACE "\r\n" "\n" text "${text}")
string(REPLACE "\n" "\r\n" text "${text}")
string(ASCII 239 187 191 bom)
file(WRITE ${OUT} "${bom}${text}")
