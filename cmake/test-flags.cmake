# The tests' own sources are built without optimisation and with line tables
# only (backtraces and breakpoints by line still work): they are most of what
# a build compiles, and at -O2 -g each takes about twice as long. The code they
# test keeps the build's own flags. Included where the test folders are added.
add_compile_options(-O0 -g1)
