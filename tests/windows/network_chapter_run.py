#!/usr/bin/env python3
"""network_chapter_run.py SNAPLOG HOST_BIN PACKAGE WORK

Follows INSTALL.txt's chapter "The plant network" (PACKAGE/INSTALL.txt) under
Wine, its commands taken from the text itself, on three PCs, each an empty
Wine prefix of its own in WORK with the package's files (SNAPLOG as
snaplog.exe, tlmhost.exe and snaprec.tlm from HOST_BIN, the rest from
PACKAGE) in C:\\snaprec-VERSION, and one folder as drive E: of each (the USB
stick):

  plc1 at 127.0.0.2 and plc2 at 127.0.0.3 (the text's 192.168.10.11 and
  .12), each with tlmhost.exe run writing C:\\PLC\\SNAPREC.BIN, and the
  historian (192.168.10.5); the text's port 8080 becomes a free one.

Each PC runs the commands of "On each PLC PC" (plc2 with plc1's names turned
into its own, as the text says), the historian those of the historian, of
the check and of the live page, with the sources file the text shows (the
fingerprints that serve's log showed on each PC); then plc1 renews its
certificate as the text says, the historian takes the new fingerprint, and
plc1 logs more records. Passes when every command succeeds, the lines the
text shows are in what they print, and the historian's plant.csv holds each
record of both PCs' logs exactly once.

What Wine cannot do is left out and named: netsh (the firewall rule: Wine's
netsh does nothing), certutil (Wine's does nothing), notepad (the test
writes the lines the text shows), start (no browser: the link it would open
is printed with echo instead and opened with curl, trusting the certificate
copied to the stick). icacls runs, but Wine keeps no permissions.
Wine keeps a prefix's services only while a program of it runs: a keeper
(snaplog.exe tail -f of a log that never comes) runs in each throughout.
At the end the prefixes (above 1 GB each) are removed; the services' logs
are kept in WORK/PC/.
"""
import os
import re
import shutil
import signal
import socket
import subprocess
import sys
import time

if len(sys.argv) != 5:
    sys.exit(__doc__.splitlines()[0])
snaplog_exe, host_bin, package, work = (os.path.abspath(a) for a in sys.argv[1:])

ADDRESSES = {'192.168.10.11': '127.0.0.2', '192.168.10.12': '127.0.0.3', '192.168.10.5': '127.0.0.1'}
PCS = ['plc1', 'plc2']
SKIPPED = {
    'netsh': "Wine's netsh makes no firewall rule",
    'certutil': "Wine's certutil keeps no certificate store",
    'notepad': 'an editor: the test writes the lines the text shows',
}
SCANS = 1200     # each PC's run, one scan every 10 ms
MORE_SCANS = 300  # plc1's run after the renewal


def fail(why):
    print(f'network_chapter_run: {why}', file=sys.stderr)
    sys.exit(1)


# --- The chapter, as the text has it -------------------------------------

text = open(os.path.join(package, 'INSTALL.txt'), encoding='utf-8').read()
start = text.find('\n8. The plant network\n')
end = text.find('\n9. ', start + 1)
if start < 0 or end < 0:
    fail('INSTALL.txt has no chapter "8. The plant network" before section 9')
chapter = text[start:end]

# The parts, by their headings (8.1 ...), each a list of items:
# ('cmd', COMMAND), ('shown', LINE) for a line of output the text shows,
# ('file', LINE) for a line of the sources file.
parts = {}
parts_text = {}
part = None
folder = None
for line in chapter.splitlines():
    m = re.match(r'^8\.(\d) ', line)
    if m:
        part = m.group(1)
        parts[part] = []
        parts_text[part] = ''
        continue
    if part:
        parts_text[part] += line + '\n'
    m = re.match(r'^    (C:\\snaprec-[0-9.]+)> (.*)$', line)
    if m and part:
        folder = m.group(1)[3:]
        parts[part].append(('cmd', m.group(2)))
    elif line.startswith('    ... ') and part:
        parts[part].append(('shown', line[8:]))
    elif line.startswith('    https://') and part:
        parts[part].append(('file', line[4:]))
for p in '12346':
    if not parts.get(p):
        fail(f'the chapter has no part 8.{p} with commands')
# plc2 is plc1 with its own name and address, as the text tells.
if not re.search(r'On plc2 the same.*plc2-serve,\s+--bind 192\.168\.10\.12', chapter, re.S):
    fail('the chapter no longer says that plc2 takes plc2-serve and --bind 192.168.10.12')


def free_port():
    """A port free on both PCs' addresses."""
    for _ in range(50):
        with socket.socket() as a:
            a.bind(('127.0.0.2', 0))
            port = a.getsockname()[1]
            with socket.socket() as b:
                try:
                    b.bind(('127.0.0.3', port))
                    return port
                except OSError:
                    continue
    fail('no port free on both 127.0.0.2 and 127.0.0.3')


port = free_port()


def as_on(pc, line):
    """The text's line as typed on `pc`: plc2 takes its own names, every PC
    the test's addresses and port."""
    if pc == 'plc2':
        line = line.replace('192.168.10.11', '192.168.10.12').replace('plc1', 'plc2')
    for doc, real in ADDRESSES.items():
        line = line.replace(doc, real)
    line = line.replace('8080', str(port))
    if '192.168.' in line:
        fail(f'an address of the text is left in: {line}')
    return line


def shown_pattern(pc, line):
    """A line the text shows, as a pattern: its "..." stand for anything, a
    fingerprint shortened with "..." for any fingerprint."""
    fingerprint = re.compile(r'SHA256:[0-9A-F:]*\.\.\.[0-9A-F:]*')
    parts = []
    for i, piece in enumerate(fingerprint.split(as_on(pc, line))):
        if i > 0:
            parts.append('SHA256:[0-9A-F:]{95}')
        parts.append('.*'.join(re.escape(p) for p in piece.split('...')))
    return re.compile(''.join(parts))


# --- The PCs ---------------------------------------------------------------

stick = os.path.join(work, 'stick')
keepers = {}


def prefix(pc):
    return os.path.join(work, pc, 'prefix')


def drive_c(pc, *names):
    return os.path.join(prefix(pc), 'drive_c', *names)


def env(pc):
    e = dict(os.environ)
    e.update(WINEPREFIX=prefix(pc), WINEDEBUG='-all', WINEDLLOVERRIDES='mscoree,mshtml=')
    return e


def cleanup():
    for k in keepers.values():
        try:
            os.killpg(k.pid, signal.SIGKILL)
        except OSError:
            pass
    for pc in PCS + ['historian']:
        if os.path.isdir(prefix(pc)):
            subprocess.run(['wineserver', '-k'], env=env(pc), stderr=subprocess.DEVNULL)
            subprocess.run(['wineserver', '-w'], env=env(pc), stderr=subprocess.DEVNULL)
            # A prefix is above 1 GB: the services' logs are kept, not it.
            for where in ['snaplog', 'historian']:
                for name in os.listdir(drive_c(pc, where)) if os.path.isdir(drive_c(pc, where)) else []:
                    if name.endswith('.log'):
                        shutil.copy(drive_c(pc, where, name), os.path.join(work, pc, name))
            shutil.rmtree(prefix(pc), ignore_errors=True)


def start_keeper(pc):
    """The prefix's first program from now on: it keeps its services."""
    log = open(os.path.join(work, pc, 'keeper.out'), 'w')
    keepers[pc] = subprocess.Popen(['wine', drive_c(pc, folder, 'snaplog.exe'), 'tail', '-f',
                                    'C:\\keeper.BIN'], env=env(pc), stdin=subprocess.DEVNULL,
                                   stdout=log, stderr=log, start_new_session=True)


def keeper_ready(pc):
    out = os.path.join(work, pc, 'keeper.out')
    wait_for(f'{pc}: the keeper', lambda: 'waiting for it' in read(out), 60)


def restart(pc):
    """The PC restarts: its Wine ends, and starts again with the keeper."""
    os.killpg(keepers[pc].pid, signal.SIGKILL)
    keepers[pc].wait()
    subprocess.run(['wineserver', '-k'], env=env(pc), stderr=subprocess.DEVNULL)
    subprocess.run(['wineserver', '-w'], env=env(pc), stderr=subprocess.DEVNULL)
    start_keeper(pc)
    keeper_ready(pc)


def wait_for(what, check, seconds):
    """Polls `check` until it holds, for at most `seconds`."""
    deadline = time.monotonic() + seconds
    while time.monotonic() < deadline:
        if check():
            return
        time.sleep(0.2)
    fail(f'waited {seconds} s for {what}')


step_count = 0


def run_wine(pc, args, timeout, done_when):
    """Runs `args` under `pc`'s Wine; a run past 10 s whose effect
    `done_when()` shows is ended (Wine's sc under load may wait for minutes
    on a service that has long stopped). Returns (status, output bytes)."""
    with open(os.path.join(work, pc, 'step.out'), 'w+b') as out:
        p = subprocess.Popen(args, cwd=drive_c(pc, folder), env=env(pc), stdin=subprocess.DEVNULL,
                             stdout=out, stderr=subprocess.STDOUT, start_new_session=True)
        started = time.monotonic()
        while p.poll() is None:
            elapsed = time.monotonic() - started
            if elapsed > timeout or (elapsed > 10 and done_when and done_when()):
                os.killpg(p.pid, signal.SIGKILL)
                p.wait()
                if elapsed > timeout:
                    fail(f'{pc}: {" ".join(args)} ran past {timeout} s')
                print(f'{pc}: Wine\'s {" ".join(args)} went on after its effect: ended')
                return 0, b''
            time.sleep(0.2)
        out.seek(0)
        return p.returncode, out.read()


def batch(pc, lines, timeout=120, may_fail=False, done_when=None):
    """Runs `lines` as typed at the prompt of `pc` (a batch file runs them as
    the prompt does) in its C:\\snaprec-VERSION; returns its output."""
    global step_count
    step_count += 1
    name = f'step{step_count}.bat'
    with open(drive_c(pc, 'steps', name), 'w', newline='\r\n') as f:
        f.write('@echo off\n' + '\n'.join(lines) + '\nexit /b %errorlevel%\n')
    for _ in range(3):
        status, output = run_wine(pc, ['wine', 'cmd', '/c', f'C:\\steps\\{name}'], timeout,
                                  done_when)
        out = output.decode('utf-8', 'replace').replace('\r\n', '\n')
        # Under load Wine's cmd now and then finds no snaplog.exe beside it
        # (9009, "Can't recognize"): a fault of Wine's, tried again.
        program = lines[0].split()[0] + '.exe'
        if not (status & 0xff == 9009 & 0xff and "Can't recognize" in out and
                os.path.exists(drive_c(pc, folder, program))):
            break
        print(f'{pc}: Wine\'s cmd did not find {program}: again')
    if status != 0:
        if may_fail:
            return None
        fail(f'{pc}: {" & ".join(lines)} failed ({status}):\n{out}')
    return out


def state(pc, service):
    try:
        out = subprocess.run(['wine', 'sc', 'query', service], env=env(pc), capture_output=True,
                             stdin=subprocess.DEVNULL, timeout=30).stdout.decode('utf-8', 'replace')
    except subprocess.TimeoutExpired:
        return ''  # asked again
    m = re.search(r'STATE\s*:\s*\d+\s+(\w+)', out)
    return m.group(1) if m else ''


def read(path):
    try:
        with open(path, encoding='utf-8', errors='replace') as f:
            return f.read()
    except OSError:
        return ''


def unix_path(pc, windows_path):
    assert windows_path[:3].upper() == 'C:\\'
    return drive_c(pc, *windows_path[3:].split('\\'))


def service_log(pc, service):
    """The service's own log, where `snaplog service install` said it is."""
    return services[(pc, service)]


services = {}
fingerprints = {}
setup_started = time.monotonic()


def first_start(pc, service):
    """Whether `service` was installed and has not run since."""
    return (pc, service) in services and not os.path.exists(services[(pc, service)])


def run_part(pc, part, on_shown=None, wait=None):
    """Runs the commands of part 8.`part` on `pc` in order, each as typed,
    after `wait(command)` (a condition the test waits for); checks the lines
    the text shows after a command against what it printed."""
    items = parts[part]
    typed = ('', '')
    i = 0
    while i < len(items):
        kind, line = items[i]
        i += 1
        if kind != 'cmd':
            continue
        command = as_on(pc, line)
        word = command.split()[0].lower()
        if word in SKIPPED:
            print(f'{pc}: not run: {command} ({SKIPPED[word]})')
            continue
        lines = [command]
        if word == 'set' and i < len(items) and items[i][0] == 'cmd':
            # set /p and the command that uses its variable: one session.
            lines.append(as_on(pc, items[i][1]))
            i += 1
        if lines[-1].split()[0].lower() == 'start':
            lines[-1] = 'echo ' + lines[-1].split(None, 1)[1]
            print(f'{pc}: {lines[-1]} in place of start (no browser under Wine)')
        if wait:
            wait(command)
        m = re.match(r'sc (start|stop) (\S+)$', command)
        done_when = None
        if m:
            name, want = m.group(2), 'RUNNING' if m.group(1) == 'start' else 'STOPPED'
            done_when = lambda: state(pc, name) == want  # noqa: E731
        m = re.match(r'sc start (\S+)$', command)
        out = batch(pc, lines, may_fail=m is not None, done_when=done_when)
        print(f'{pc}> {" & ".join(lines)}')
        if out is None and not first_start(pc, m.group(1)):
            # Under load the service may start later than Wine's sc waits.
            print(f'{pc}: Wine\'s sc start of {m.group(1)} failed, but it started: waiting for it')
            out = ''
        elif out is None:
            # Wine's service manager cannot start a service installed while
            # it runs until it starts again: the PC restarts instead, and the
            # service starts at boot.
            print(f'{pc}: Wine cannot start {m.group(1)} before a restart ({state(pc, m.group(1))}): '
                  'restarted instead')
            restart(pc)
            out = ''
        m = re.search(r'service (\S+) installed: .*; its log is (.*)$', out, re.M)
        if m:
            services[(pc, m.group(1))] = unix_path(pc, m.group(2).strip())
        m = re.match(r'sc start (\S+)$', command)
        if m:
            wait_for(f'{pc}: {m.group(1)} running', lambda: state(pc, m.group(1)) == 'RUNNING', 60)
        shown = []
        while i < len(items) and items[i][0] == 'shown':
            shown.append(items[i][1])
            i += 1
        # The lines shown after a few commands are those of the last type.
        if command.startswith('type '):
            typed = (command, out)
        for s in shown:
            if not any(shown_pattern(pc, s).search(o) for o in typed[1].splitlines()):
                fail(f'{pc}: {typed[0]} does not print what the text shows: {as_on(pc, s)}\n'
                     f'{typed[1]}')
        if on_shown:
            on_shown(command, out)
        yield command, out


def drain(generator):
    for _ in generator:
        pass


# Each PC: an empty prefix (made side by side), the package, the stick, a keeper.
try:
    if os.path.isdir(work):
        shutil.rmtree(work)
    os.makedirs(stick)
    boots = []
    for pc in PCS + ['historian']:
        os.makedirs(prefix(pc))
        boots.append(subprocess.Popen(['wineboot', '--init'], env=env(pc), stdin=subprocess.DEVNULL,
                                      stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL))
    for b in boots:
        if b.wait(timeout=300) != 0:
            fail('wineboot --init failed')
    for pc in PCS + ['historian']:
        os.makedirs(drive_c(pc, folder))
        os.makedirs(drive_c(pc, 'steps'))
        shutil.copy(snaplog_exe, drive_c(pc, folder, 'snaplog.exe'))
        for name in ['tlmhost.exe', 'snaprec.tlm']:
            shutil.copy(os.path.join(host_bin, name), drive_c(pc, folder, name))
        for name in ['SNAPREC.LST', 'SNAPREC.tags.csv', 'DEMO.PRG', 'INSTALL.txt']:
            shutil.copy(os.path.join(package, name), drive_c(pc, folder, name))
        os.symlink(stick, os.path.join(prefix(pc), 'dosdevices', 'e:'))
        start_keeper(pc)
    for pc in PCS + ['historian']:
        keeper_ready(pc)
    # The PLC's folder, and its program: plc2's counter apart from plc1's, so
    # that the two logs and their records differ.
    demo = read(os.path.join(package, 'DEMO.PRG'))
    for pc, counter in [('plc1', 'counter'), ('plc2', 'counter start=30000')]:
        os.makedirs(drive_c(pc, 'PLC'))
        program = re.sub(r'^(set N7:0\s+)counter\b', r'\g<1>' + counter, demo, flags=re.M)
        if program == demo and pc == 'plc2':
            fail("DEMO.PRG's N7:0 is no counter: plc2's records would be plc1's")
        with open(drive_c(pc, 'PLC', 'PLC.PRG'), 'w', newline='\r\n') as f:
            f.write(program)
    print(f'three empty PCs in {time.monotonic() - setup_started:.0f} s; port {port}')

    def plc_run(pc, scans):
        """The host: tlmhost.exe run in C:\\PLC, the log there."""
        out = open(os.path.join(work, pc, f'run-{scans}.out'), 'w')
        return subprocess.Popen(['wine', f'C:\\{folder}\\tlmhost.exe', 'run', '--module',
                                 f'C:\\{folder}\\snaprec.tlm', '--program', 'C:\\PLC\\PLC.PRG',
                                 '--scans', str(scans), '--period', '10'],
                                cwd=drive_c(pc, 'PLC'), env=env(pc), stdin=subprocess.DEVNULL,
                                stdout=out, stderr=subprocess.STDOUT)

    def serve_ready(pc):
        """Before the `type` of serve's log: serve has said where it serves."""
        def wait(command):
            if command.startswith('type '):
                log = unix_path(pc, command.split()[1])
                wait_for(f'{pc}: serve started', lambda: '(Ctrl-C stops)' in read(log), 60)
        return wait

    def note_fingerprint(pc):
        def note(command, out):
            if command.startswith('type ') and 'fingerprint' in out:
                fingerprints[pc] = re.findall(r'fingerprint (SHA256:[0-9A-F:]{95})', out)[-1]
        return note

    # 8.1 on each PC, then the host starts writing.
    runs = {}
    for pc in PCS:
        drain(run_part(pc, '1', note_fingerprint(pc), serve_ready(pc)))
        if pc not in fingerprints:
            fail(f'{pc}: serve\'s log showed no fingerprint')
        if not os.path.exists(os.path.join(stick, f'{pc}.token')):
            fail(f'{pc}: its token is not on the stick')
        runs[pc] = plc_run(pc, SCANS)

    # 8.2 on the historian; the sources file as the text shows it, with the
    # fingerprints written down on the PCs.
    def write_sources(command):
        if command.startswith('snaplog service install historian'):
            lines = [item for kind, item in parts['2'] if kind == 'file']
            if len(lines) != 2:
                fail(f'the text shows {len(lines)} lines of plant.sources, not one per PC')
            with open(drive_c('historian', 'historian', 'plant.sources'), 'w', newline='\r\n') as f:
                for pc, line in zip(PCS, lines):
                    fields = as_on('plc1', line).split()
                    if not fields[1].startswith('SHA256:'):
                        fail(f'plant.sources: {line} has no fingerprint second')
                    fields[1] = fingerprints[pc]
                    f.write('  '.join(fields) + '\n')
    drain(run_part('historian', '2', wait=write_sources))

    # The PCs' logs, whole, once the host has stopped.
    def pc_rows(pc):
        batch(pc, ['snaplog csv C:\\PLC\\SNAPREC.BIN -o C:\\PLC\\pc.csv'])
        rows = read(drive_c(pc, 'PLC', 'pc.csv')).replace('\r\n', '\n').splitlines()
        return rows[0], rows[1:]

    def stored(pc, records):
        """The historian's log says that `records` of `pc` are stored, none behind."""
        url = as_on(pc, 'https://192.168.10.11:8080')
        log = service_log('historian', 'historian')
        return lambda: f'{url}: {records} records stored, 0 behind' in read(log)

    for pc in PCS:
        if runs[pc].wait(timeout=300) != 0:
            fail(f'{pc}: tlmhost run failed: {read(os.path.join(work, pc, f"run-{SCANS}.out"))}')
    expected = {pc: pc_rows(pc) for pc in PCS}
    for pc in PCS:
        if len(expected[pc][1]) != SCANS:
            fail(f'{pc}: its log holds {len(expected[pc][1])} records, not {SCANS}')

    # 8.3: once the historian has every record; plant.csv is both logs, each record once.
    def all_stored(command):
        if command.startswith('type '):
            for pc in PCS:
                wait_for(f'the historian to store {pc}\'s {SCANS} records',
                         stored(pc, len(expected[pc][1])), 120)

    def check_csv(label):
        rows = read(drive_c('historian', folder, 'plant.csv')).replace('\r\n', '\n').splitlines()
        heading = expected['plc1'][0]
        if not rows or rows[0] != heading:
            fail(f'plant.csv ({label}) begins "{rows[:1]}", not the PCs\' "{heading}"')
        want = sorted(expected['plc1'][1] + expected['plc2'][1])
        got = sorted(rows[1:])
        if got != want:
            missing = len(set(want) - set(got))
            fail(f'plant.csv ({label}): {len(got)} rows, the PCs\' logs {len(want)}; '
                 f'{missing} missing, {len(got) - len(set(got))} twice')
        return len(got)

    listed = False
    for command, out in run_part('historian', '3', wait=all_stored):
        if command == 'snaplog service list':
            listed = re.search(r'^historian\trunning\t', out, re.M) is not None
    if not listed:
        fail('service list does not show the historian running')
    count = check_csv('after the first runs')

    # 8.4: the link, opened as the browser would, trusting plc1's certificate.
    link = None
    for command, out in run_part('historian', '4'):
        m = re.search(r'https://\S+\?token=\S+', out)
        link = m.group(0) if m else link
    token = read(os.path.join(stick, 'plc1.token')).split()[0]
    if not link or not link.endswith('?token=' + token):
        fail(f'the link is {link}, not one with plc1\'s token')
    crt = os.path.join(stick, 'plc1.crt')
    head = subprocess.run(['curl', '-s', '-o', '/dev/null', '-D', '-', '--max-time', '10',
                           '--cacert', crt, link], capture_output=True, text=True).stdout
    cookie = re.search(r'^set-cookie: ([^;]+)', head, re.M | re.I)
    if not head.startswith('HTTP/1.1 303') or not cookie:
        fail(f'the link, with the certificate from the stick, answers: {head}')
    page = subprocess.run(['curl', '-s', '-f', '--max-time', '20', '--cacert', crt, '-H',
                           'Cookie: ' + cookie.group(1), link.split('?')[0]],
                          capture_output=True, text=True)
    if page.returncode != 0 or '<html' not in page.stdout.lower():
        fail(f'the page after the link: curl {page.returncode}')

    # 8.6: plc1 renews its certificate; the historian takes the new
    # fingerprint (the line changed in plant.sources, collect restarted), and
    # plc1's records after it arrive too.
    def renewing(command):
        if command.startswith('type '):
            log = unix_path('plc1', command.split()[1])
            wait_for('plc1: serve started again', lambda: read(log).count('(Ctrl-C stops)') >= 2, 60)

    old = fingerprints['plc1']
    for command, out in run_part('plc1', '6', note_fingerprint('plc1'), renewing):
        if command.startswith('sc stop '):
            name = command.split()[2]
            wait_for(f'plc1: {name} stopped', lambda: state('plc1', name) == 'STOPPED', 10)
    if fingerprints['plc1'] == old:
        fail('plc1: the renewed certificate has the old fingerprint')
    sources = drive_c('historian', 'historian', 'plant.sources')
    with open(sources, encoding='utf-8') as f:
        edited = f.read().replace(old, fingerprints['plc1'])
    # "sc stop historian, then sc start historian", as the text says.
    if not re.search(r'sc stop\s+historian, then sc start\s+historian', parts_text['6']):
        fail('the renewal no longer says to restart collect with sc stop and sc start')
    batch('historian', ['sc stop historian'],
          done_when=lambda: state('historian', 'historian') == 'STOPPED')
    wait_for('the historian stopped', lambda: state('historian', 'historian') == 'STOPPED', 10)
    with open(sources, 'w', encoding='utf-8', newline='') as f:
        f.write(edited)
    batch('historian', ['sc start historian'],
          done_when=lambda: state('historian', 'historian') == 'RUNNING')
    wait_for('the historian running', lambda: state('historian', 'historian') == 'RUNNING', 60)
    more = plc_run('plc1', MORE_SCANS)
    if more.wait(timeout=300) != 0:
        fail('plc1: the second tlmhost run failed')
    expected['plc1'] = pc_rows('plc1')
    wait_for("the historian to store plc1's records after the renewal",
             stored('plc1', len(expected['plc1'][1])), 120)
    batch('historian', [as_on('historian', c) for k, c in parts['3'] if k == 'cmd'
                        and c.startswith('snaplog csv --db')])
    count = check_csv('after the renewal')
    if 'fingerprint differs' in read(service_log('historian', 'historian')).split(
            'service historian: started')[-1]:
        fail('the historian refused plc1\'s renewed certificate')
    print(f'network_chapter_run: the chapter followed on plc1, plc2 and the historian: '
          f'{count} records, each once, plc1\'s after a renewed certificate too')
finally:
    cleanup()
