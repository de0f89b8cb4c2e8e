# DEMO.PRG: a ladder program for tlmhost run, to try the module before it
# goes into the PLC host. It moves the words that SNAPREC.LST lists, logs
# them in every scan, and closes the log every 500 scans, as a program does
# to let the file be copied; the next SNAPREC reopens it by itself.
#
#   tlmhost run --module snaprec.tlm --program DEMO.PRG --scans 1000 --period 10

# Moving data, written at the start of each scan (scans count from 1).
set N7:0      counter                                # 0, 1, 2, ... (wraps at 65536)
set N7:1      ramp    from=0 to=1000 scans=250       # a sawtooth
set N7:2      sine    amplitude=500 period=360 offset=1000
set N7:3      const   value=-1                       # a word holding -1 is logged as 65535
set F8:0      sine    amplitude=10 period=100
set F8:1      walk    start=20 step=0.25 seed=7 min=0 max=40
set T4:0.ACC  ramp    from=0 to=100 scans=101        # a timer's accumulated value
set T4:0.PRE  const   value=100
set C5:0.ACC  counter start=100 step=2
set B3:0/0    ramp    from=0 to=1 scans=40           # bit 0 on in the second half of every 40 scans

# The instructions: log in every scan, close the log now and then.
rung SNAPREC  always     ErrCode: N7:100  FileSiz: N7:101
rung LOGCLOSE every 500  ErrCode: N7:102
