# A ladder program for the follow test (follow_run.sh): a record in every
# scan, the log closed every 10 scans, so that a move of the log can happen
# between two opens. Its address list is run.lst.
set N7:0      counter
set N7:1      counter start=100 step=3
set F8:0      const   value=3.25
set F8:1      const   value=-0.1
set T4:0.ACC  counter start=7 step=5
set C5:0.ACC  const   value=-2

rung SNAPREC  always     ErrCode: N7:100  FileSiz: N7:101
rung LOGCLOSE every 10   ErrCode: N7:102
