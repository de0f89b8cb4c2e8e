# The demo's ladder program for `tlmhost run` (./run demo runs it for 3000
# scans). Moving data in a dozen data-table words, logged in every scan; the
# log is closed every 500 scans, as a program does to let the file be
# copied, and the next SNAPREC reopens it by itself.
#
# Its address list is SNAPREC.LST beside it, twelve columns:
#   N7:0 N7:1 N7:2  F8:0 F8:1 F8:2 F8:3  T4:0.ACC C5:0.ACC  B3:0/3  N10:0 N10:1

# A data-table file beyond the default ones (O0 I1 S2 B3 T4 C5 R6 N7 F8).
file N10:16

# Moving data, written at the start of each scan (scans count from 1).
set N7:0      counter                                   # 0, 1, 2, ... (wraps at 65536)
set N7:1      ramp    from=0 to=1000 scans=250          # a sawtooth: 0 up to 1000 in 250 scans
set N7:2      sine    amplitude=500 period=360 offset=1000
set F8:0      sine    amplitude=10 period=100
set F8:1      walk    start=20 step=0.25 seed=7 min=0 max=40
set F8:2      const   value=3.25
set F8:3      ramp    from=-1 to=1 scans=50
set T4:0.ACC  ramp    from=0 to=100 scans=101           # a timer's accumulated value, restarting
set C5:0.ACC  counter start=100 step=2
set B3:0/3    ramp    from=0 to=1 scans=40              # bit 3 on in the second half of every 40 scans
set N10:0     walk    start=500 step=20 seed=42 min=0 max=1000
set N10:1     const   value=-1                          # a word holding -1 is logged as 65535

# The instructions: log in every scan, close the log now and then.
rung SNAPREC  always     ErrCode: N7:100  FileSiz: N7:101
rung LOGCLOSE every 500  ErrCode: N7:102

# Uncomment to watch an address stop being supplied: in scans 2000 to 2199
# the N10 columns hold 0 and SNAPREC reports 1011 (the record is still
# written); then the file comes back, all zero, and the generators go on.
# at 2000 remove N10
# at 2200 add N10:16
