# The program of the collect kill test (collect_kills.sh): a record in every
# scan, the log closed every 20 scans (the next SNAPREC reopens it). Its
# address list is tests/windows/run.lst.
set N7:0      counter
set N7:1      counter start=100 step=3
set F8:0      const   value=3.25
set F8:1      walk    start=20 step=0.25 seed=7 min=0 max=40
set T4:0.ACC  counter start=7 step=5
set C5:0.ACC  const   value=-2

rung SNAPREC  always     ErrCode: N7:100  FileSiz: N7:101
rung LOGCLOSE every 20   ErrCode: N7:102
