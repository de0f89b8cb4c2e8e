# A ladder program for the follow test (follow_run.sh): a record in every
# scan of scans 1 to 200 and from 401 on, the log closed every 10 scans, and
# kept closed in scans 201 to 400, so that the log can be moved away while
# it is closed (the next SNAPREC makes a new one). Its address list is
# run.lst.
set N7:0      counter
set N7:1      counter start=100 step=3
set F8:0      const   value=3.25
set F8:1      const   value=-0.1
set T4:0.ACC  counter start=7 step=5
set C5:0.ACC  const   value=-2

rung SNAPREC  scans 1..200   ErrCode: N7:100  FileSiz: N7:101
rung SNAPREC  scans 401..    ErrCode: N7:103  FileSiz: N7:104
rung LOGCLOSE every 10       ErrCode: N7:102
rung LOGCLOSE scans 201..400 ErrCode: N7:105
