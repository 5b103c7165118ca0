# cmake -DFILE=<file> -P KwPrintSize.cmake: prints "<file>: <n> bytes (<k> KB)".
file(SIZE "${FILE}" bytes)
math(EXPR kb "(${bytes} + 512) / 1024")
message("${FILE}: ${bytes} bytes (${kb} KB)")
