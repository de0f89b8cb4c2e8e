# A ladder program for `tlmhost run` that both builds run (compare_builds.cmake):
# whole-number and constant values only, so that the host's generators give
# the same bits on both. Its address list is run.lst.
set N7:0      counter
set N7:1      counter start=100 step=3
set F8:0      const   value=3.25
set F8:1      const   value=-0.1
set T4:0.ACC  counter start=7 step=5
set C5:0.ACC  const   value=-2

rung SNAPREC  always     ErrCode: N7:100  FileSiz: N7:101
rung LOGCLOSE every 40   ErrCode: N7:102

# In scans 50 to 59 the C5 column is not supplied: 1011, and 0 logged.
at 50 remove C5
at 60 add C5:32
