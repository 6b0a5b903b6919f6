# The Windows build speaks HTTP through WinHTTP; src/market asks for libcurl
# on every platform but links it only off Windows.
set(CURL_FOUND TRUE)
