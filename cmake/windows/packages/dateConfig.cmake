# Bar dates on Windows come from tz-win32.cc; date/tz is linked only off Windows.
set(date_FOUND TRUE)
