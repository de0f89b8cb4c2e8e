// The trend page: draws the log's data (the JSON block "trend-data") with
// uPlot, one pane per unit (or per kind where a column has none) stacked over
// one shared x axis and cursor, bit columns as a digital strip under them. A
// page made by `snaplog plot` holds all its data; a page served by `snaplog
// serve` ("live": true) also takes new records from the server's event
// stream and asks the server for the records of a range it zooms into.
//
// The log's times are whole seconds. On the time axis record k of the n
// records of second s stands at s + (k + 1/2) / n: spread by record order
// across its second, not measured. The record axis shows record numbers
// (the first record is 1). The layout (axis, panes, hidden columns) is kept
// in the page's address after '#', so that a saved link opens the same view.
'use strict';
(function () {
  const page = JSON.parse(document.getElementById('trend-data').textContent);
  const columns = page.columns;
  const palette = ['#1f77b4', '#d62728', '#2ca02c', '#ff7f0e', '#9467bd', '#8c564b',
    '#e377c2', '#17becf', '#bcbd22', '#7f7f7f'];
  const kindNames = { word: 'word', float: 'float', bit: 'bit' };
  const el = (id) => document.getElementById(id);
  const axisSize = 64; // the least width of every pane's left axis
  // The y axes' labels: their font, and the room left of a label for the
  // tick and the gap (uPlot's ticks are 10 px, the gap 5 px).
  const yFont = '12px system-ui, sans-serif';
  const yPad = 18;
  const bitNameMax = 32; // a bit's name in the strip is cut with "…" beyond this

  let series = page.series;  // what the server or plot gave: records or envelopes
  let view = null;           // series on the chosen axis, in x order, with the filling second
  let tail = null;           // live, sub-second buckets: the raw records of the last second
  let shown = columns.map(() => true);
  let pane = columns.map(() => 0); // pane number from 1, or 0 for the bit strip
  let axis = page.axis || 'time';
  let utc = !page.local;
  let zoomed = false;        // the user chose a range
  let dragging = false;      // a button is down on a chart: new data would end the drag
  let charts = [];           // one per pane, the bit strip last
  let paneOf = [];           // per chart: its pane number (0: bits)
  let drawn = 0;
  let status = null;         // the server's last status (live pages)
  let loading = null;        // the data request in flight (live pages)
  let known = page.log.records; // records of the log that the data covers (live pages)
  let syncing = false;
  let yRoom = axisSize;      // every pane's left axis: the widest label's room, so that the plots line up

  function colour(c) {
    return c < palette.length ? palette[c] : `hsl(${(c * 137.5) % 360}, 65%, 42%)`;
  }
  function fade(hex) {
    if (hex.startsWith('hsl')) return hex.replace('hsl', 'hsla').replace(')', ', 0.22)');
    const n = parseInt(hex.slice(1), 16);
    return `rgba(${n >> 16}, ${(n >> 8) & 255}, ${n & 255}, 0.22)`;
  }
  // A pane's name: the unit, or the kind of a column without one; words of
  // bits (status, input, output words) apart as "bit pattern".
  function unitLabel(col) {
    if (col.unit) return col.unit;
    return col.pattern ? 'bit pattern' : kindNames[col.kind] || col.kind;
  }

  // ---- The layout: panes and hidden columns, in the address ----

  // One pane per unit, or per kind for columns without a unit, words of bits
  // in a pane of their own (a status word of 65,535 would flatten the
  // counters beside it); bits in the strip.
  function defaultLayout() {
    const groups = [];
    pane = columns.map((col) => {
      if (col.kind === 'bit' && !col.unit) return 0;
      const g = col.unit ? 'unit:' + col.unit : col.pattern ? 'pattern' : 'kind:' + col.kind;
      if (!groups.includes(g)) groups.push(g);
      return groups.indexOf(g) + 1;
    });
    shown = columns.map(() => true);
  }
  // Pane numbers 1, 2, ... in the order of their first column.
  function renumber() {
    const order = [];
    pane.forEach((p) => { if (p > 0 && !order.includes(p)) order.push(p); });
    pane = pane.map((p) => (p > 0 ? order.indexOf(p) + 1 : 0));
  }
  // "#x=time&p=1.1.2.b.-2": per column its pane ('b' the bit strip), '-' when hidden.
  function layoutText() {
    const p = columns.map((col, c) => (shown[c] ? '' : '-') + (pane[c] > 0 ? pane[c] : 'b'));
    return `x=${axis}&p=${p.join('.')}`;
  }
  function readLayout() {
    defaultLayout();
    const q = new URLSearchParams(window.location.hash.slice(1));
    if (q.get('x') === 'time' || q.get('x') === 'record') axis = q.get('x');
    const p = (q.get('p') || '').split('.');
    if (p.length !== columns.length) return;
    p.forEach((text, c) => {
      const m = /^(-?)(b|\d{1,3})$/.exec(text);
      if (!m) return;
      shown[c] = m[1] !== '-';
      pane[c] = m[2] === 'b' ? 0 : Math.max(1, Number(m[2]));
    });
    renumber();
  }
  function saveLayout() {
    history.replaceState(null, '', '#' + layoutText());
  }

  // ---- Texts ----

  const two = (n) => String(n).padStart(2, '0');
  // "2024-05-01 12:00:00 UTC", or local time with its offset from UTC.
  function timeText(sec) {
    const d = new Date(Math.floor(sec) * 1000);
    if (utc) {
      return `${d.getUTCFullYear()}-${two(d.getUTCMonth() + 1)}-${two(d.getUTCDate())} ` +
        `${two(d.getUTCHours())}:${two(d.getUTCMinutes())}:${two(d.getUTCSeconds())} UTC`;
    }
    const off = -d.getTimezoneOffset();
    const sign = off < 0 ? '-' : '+';
    return `${d.getFullYear()}-${two(d.getMonth() + 1)}-${two(d.getDate())} ` +
      `${two(d.getHours())}:${two(d.getMinutes())}:${two(d.getSeconds())} ` +
      `${sign}${two(Math.floor(Math.abs(off) / 60))}:${two(Math.abs(off) % 60)}`;
  }
  const count = (n) => Number(n).toLocaleString('en-US');
  function ordinal(n) {
    const s = n % 100 >= 11 && n % 100 <= 13 ? 'th' : ['th', 'st', 'nd', 'rd'][n % 10] || 'th';
    return count(n) + s;
  }
  // The x axis' labels. Time: to the second, minute or day that the spacing
  // needs, with the date wherever it changes; ticks inside a second as
  // "+0.25" (a place in the second's order, not a measured time).
  function timeTicks(u, splits, ax, space, incr) {
    let lastDay = null;
    return splits.map((x) => {
      const sec = Math.floor(x + 1e-9);
      const part = x - sec;
      if (incr < 1 && part > 1e-6) return '+' + part.toFixed(incr < 0.01 ? 3 : 2).replace(/^0/, '');
      const full = timeText(sec);
      const day = full.slice(0, 10);
      const clock = incr >= 86400 ? '' : incr >= 60 ? full.slice(11, 16) : full.slice(11, 19);
      const text = day !== lastDay ? (clock ? `${clock}\n${day}` : day) : clock;
      lastDay = day;
      return text;
    });
  }
  function recordTicks(u, splits) {
    return splits.map((x) => (Number.isInteger(x) ? count(x) : ''));
  }
  // The one rounding rule of every snaplog export (round_decimals()): the
  // decimal value rounded half away from zero (2.5 -> 3, 2.15 -> 2.2), a value
  // within (|v| + 2 |offset|) / windowDivisor below a tie counted as the tie,
  // left as it is from limit on; the same steps in the same double arithmetic
  // as the exports, with the terms the page is given, so the readout shows
  // the CSV's digits. A float's value is already its shortest text's double.
  function roundDecimals(v, decimals, offset) {
    const r = page.rounding;
    const p = r.powers[decimals];
    if (p === undefined) return v;
    const s = (Math.abs(v) + 2 * Math.abs(offset)) * p;
    if (!(s < r.limit)) return v;
    const a = Math.abs(v) * p;
    const q = Math.trunc(a + 0.5 + s / r.windowDivisor);
    if (q === 0) return 0;
    return v < 0 ? -(q / p) : q / p;
  }
  // An unscaled float past the rounding's limit has no more places than its
  // decimals: its own digits, padded with zeros (its shortest form from
  // 10^15 on), as the CSV shows it.
  function floatText(v, decimals) {
    if (!(Math.abs(v) < page.rounding.fixedBelow)) return v.toExponential().replace(/e([+-])(\d)$/, 'e$10$2');
    const [whole, part = ''] = String(v).split('.');
    return decimals > 0 ? `${whole}.${part.padEnd(decimals, '0')}` : whole;
  }
  function valueText(col, v) {
    if (v === null || v === undefined || Number.isNaN(v)) return '–';
    if (col.decimals >= 0) {
      const p = page.rounding.powers[col.decimals];
      if (col.kind === 'float' && !col.scaled && !(Math.abs(v) * p < page.rounding.limit)) {
        return floatText(v, col.decimals);
      }
      return roundDecimals(v, col.decimals, col.offset || 0).toFixed(col.decimals);
    }
    return String(v);
  }
  function spanText(w) {
    if (axis === 'record') return `${count(w)} record${w === 1 ? '' : 's'}`;
    if (w < 1) return `${w} s`;
    if (w % 86400 === 0) return `${w / 86400} d`;
    if (w % 3600 === 0) return `${w / 3600} h`;
    if (w % 60 === 0) return `${w / 60} min`;
    return `${w} s`;
  }

  // ---- The data on the chosen axis ----

  const place = (t, k, of) => t + (k + 0.5) / Math.max(of, 1);
  // Where point i of `s` stands on the chosen axis.
  function xOf(s, i) {
    if (axis === 'record') return s.axis === 'record' && s.envelope ? s.x[i] + 1 : s.r[i] + 1;
    if (s.axis === 'time') return s.x[i];
    return place(s.t[i], s.k[i], s.of[i]);
  }
  const pointFields = ['t', 'r', 'k', 'of', 'n'];
  // `series` on the chosen axis, sorted by x (a record-axis sampling shown on
  // the time axis, or the other way round, may be out of order), with the
  // live page's filling second after it.
  function makeView() {
    const s = series;
    const len = s.t.length;
    const x = [];
    for (let i = 0; i < len; i++) x.push(xOf(s, i));
    let order = null;
    for (let i = 1; i < len; i++) {
      if (x[i] < x[i - 1]) { order = x.map((v, j) => j).sort((a, b) => x[a] - x[b] || a - b); break; }
    }
    const pick = (a) => (order ? order.map((j) => a[j]) : a.slice());
    view = { envelope: s.envelope, x: order ? order.map((j) => x[j]) : x };
    for (const f of pointFields) if (s[f]) view[f] = pick(s[f]);
    if (s.envelope) {
      view.min = s.min.map(pick);
      view.max = s.max.map(pick);
    } else {
      view.v = s.v.map(pick);
    }
    if (tail && axis === 'time') addTailBuckets(view, tail, false);
  }
  // Did the log's clock go back within the data? Then the time axis shows
  // records in time order, not in log order.
  function clockWentBack() {
    for (let i = 1; i < series.t.length; i++) {
      if (series.axis === 'time' && series.r[i] < series.r[i - 1]) return true;
      if (series.axis === 'record' && series.t[i] < series.t[i - 1]) return true;
    }
    return false;
  }

  // ---- Charts ----

  // The y axis' labels, in the page's one number format (1,234.5): numbers
  // of 10,000 and more in thousands, millions or billions (12.5k, 1.4M), so
  // that no label is wider than its axis; as many decimals as the step needs.
  function yTicks(u, splits, ax, space, incr) {
    const big = Math.max(0, ...splits.map((v) => Math.abs(v)));
    const [unit, suffix] = big >= 1e9 ? [1e9, 'G'] : big >= 1e6 ? [1e6, 'M'] : big >= 1e4 ? [1e3, 'k'] : [1, ''];
    const step = Math.abs(incr) / unit;
    const decimals = step > 0 && step < 1 ? Math.min(12, Math.ceil(-Math.log10(step) - 1e-9)) : 0;
    const format = { minimumFractionDigits: decimals, maximumFractionDigits: decimals };
    return splits.map((v) => {
      const n = Math.abs(v) < incr * 1e-9 ? 0 : v / unit; // no "-0" beside a split at 0
      return n.toLocaleString('en-US', format) + (n === 0 ? '' : suffix);
    });
  }
  const measurer = document.createElement('canvas').getContext('2d');
  function widest(texts) {
    measurer.font = yFont;
    let w = 0;
    for (const t of texts) w = Math.max(w, measurer.measureText(String(t)).width);
    return w;
  }
  // The left axis' width: the room of its widest label. When a pane needs
  // more than the others have, every pane takes that width, so that the
  // plots keep lining up.
  function ySize(u, values) {
    if (values) {
      const need = Math.ceil(widest(values)) + yPad;
      if (need > yRoom) {
        yRoom = need;
        placeTitles();
        for (const other of charts) if (other !== u) other.redraw(false, true);
      }
    }
    return yRoom;
  }
  function placeTitles() {
    for (const t of el('charts').querySelectorAll('.pane-title')) t.style.left = `${yRoom + 6}px`;
  }
  // A bit's name in the strip: whole, up to bitNameMax characters.
  function bitName(name) {
    return name.length > bitNameMax ? name.slice(0, bitNameMax - 1) + '…' : name;
  }

  // The panes in order (numbers from 1) and the bit strip, each with its columns.
  function panes() {
    const list = [];
    const numbers = [...new Set(pane.filter((p) => p > 0))].sort((a, b) => a - b);
    for (const p of numbers) list.push({ pane: p, cols: columns.map((c, i) => i).filter((i) => pane[i] === p) });
    const bits = columns.map((c, i) => i).filter((i) => pane[i] === 0);
    if (bits.length) list.push({ pane: 0, cols: bits });
    return list;
  }
  // "°C" for the legend's choices; with `names` also the columns: "°C: Oven, Water".
  function paneTitle(p, names) {
    const units = p.pane === 0 ? 'bits' : [...new Set(p.cols.map((c) => unitLabel(columns[c])))].join(', ');
    return names ? `${units}: ${p.cols.map((c) => columns[c].name).join(', ')}` : units;
  }

  // uPlot's data for one pane: x, then per column its values (records) or
  // its max and min (envelopes, with a band between). In the bit strip,
  // column i of the strip is lifted into lane i.
  function paneData(p) {
    const data = [view.x];
    p.cols.forEach((c, lane) => {
      const lift = p.pane === 0 ? (a) => a.map((v) => (v === null ? null : lane + 0.15 + 0.7 * (v ? 1 : 0))) : (a) => a;
      if (view.envelope) data.push(lift(view.max[c]), lift(view.min[c]));
      else data.push(lift(view.v[c]));
    });
    return data;
  }

  function xAxis(last) {
    const timeIncrs = [1 / 64, 1 / 32, 1 / 16, 1 / 8, 1 / 4, 1 / 2, 1, 2, 5, 10, 15, 30, 60, 120, 300,
      600, 900, 1800, 3600, 7200, 10800, 21600, 43200, 86400, 2 * 86400, 7 * 86400, 14 * 86400,
      30 * 86400, 91 * 86400, 365 * 86400];
    const recordIncrs = [];
    for (let m = 1; m < 1e16; m *= 10) recordIncrs.push(m, 2 * m, 5 * m);
    return {
      values: last ? (axis === 'time' ? timeTicks : recordTicks) : (u, splits) => splits.map(() => ''),
      space: 80, incrs: axis === 'time' ? timeIncrs : recordIncrs, size: last ? 44 : 6,
    };
  }

  function chartOptions(p, width, height, last) {
    const bits = p.pane === 0;
    const scales = { x: { time: false }, y: bits ? { range: [0, Math.max(1, p.cols.length)] } : { auto: true } };
    const yAxis = { scale: 'y', size: ySize, space: 18, font: yFont, grid: { show: !bits }, values: yTicks };
    if (bits) {
      yAxis.splits = () => p.cols.map((c, lane) => lane + 0.5);
      yAxis.values = () => p.cols.map((c) => bitName(columns[c].name));
      yAxis.ticks = { show: false };
    }
    const uSeries = [{}];
    const bands = [];
    p.cols.forEach((c) => {
      const stroke = colour(c);
      const col = columns[c];
      const paths = col.kind === 'bit' ? uPlot.paths.stepped({ align: 1 }) : undefined;
      const common = { scale: 'y', stroke, width: 1.5, paths, show: shown[c], points: { show: false } };
      if (view.envelope) {
        const k = uSeries.length;
        uSeries.push({ ...common, label: col.name + ' max' });
        uSeries.push({ ...common, label: col.name + ' min' });
        bands.push({ series: [k, k + 1], fill: fade(stroke) });
      } else {
        uSeries.push({ ...common, label: col.name, points: { show: view.x.length <= 60, size: 4 } });
      }
    });
    return {
      width, height, scales, series: uSeries, bands,
      axes: [xAxis(last), yAxis],
      legend: { show: false },
      cursor: {
        sync: { key: 'snaplog-trend' },
        drag: { x: true, y: false, setScale: false },
        bind: {
          mousedown: (u, targ, handler) => (e) => {
            dragging = true;
            return e.shiftKey ? startPan(u, e) : handler(e);
          },
          dblclick: () => () => { resetView(); return null; },
        },
      },
      hooks: {
        setCursor: [(u) => showReadout(u.cursor.idx)],
        setSelect: [(u) => {
          if (u.select.width > 2) {
            const min = u.posToVal(u.select.left, 'x');
            const max = u.posToVal(u.select.left + u.select.width, 'x');
            u.setSelect({ left: 0, width: 0, top: 0, height: 0 }, false);
            viewRange(min, max);
          }
        }],
        setScale: [(u, key) => {
          if (key !== 'x' || syncing) return;
          syncing = true;
          for (const other of charts) {
            if (other !== u && (other.scales.x.min !== u.scales.x.min || other.scales.x.max !== u.scales.x.max)) {
              other.setScale('x', { min: u.scales.x.min, max: u.scales.x.max });
            }
          }
          syncing = false;
        }],
        // The bottom pane is made last and drawn last: then every pane is drawn.
        draw: [() => { if (last) { drawn += 1; document.body.dataset.drawn = String(drawn); } }],
      },
    };
  }

  function build() {
    const keep = charts.length && zoomed ? [charts[0].scales.x.min, charts[0].scales.x.max] : null;
    for (const u of charts) u.destroy();
    charts = [];
    paneOf = [];
    makeView();
    const box = el('charts');
    box.textContent = '';
    const list = panes();
    showLegend();
    // The window's height less what stands above and below the panes (the
    // legend stands beside them, or below them in a narrow window).
    const side = getComputedStyle(el('main')).flexDirection === 'row';
    const below = (side ? 0 : el('legend').offsetHeight) + el('help').offsetHeight + 40;
    const width = Math.max(320, box.clientWidth || window.innerWidth - 24);
    const room = Math.max(260, window.innerHeight - box.getBoundingClientRect().top - below);
    const bits = list.find((p) => p.pane === 0);
    const bitHeight = bits ? 20 + 18 * bits.cols.length : 0;
    const others = list.length - (bits ? 1 : 0);
    const each = others ? Math.max(56, Math.floor((room - bitHeight - 44) / others) - 6) : 0;
    list.forEach((p, i) => {
      const last = i === list.length - 1;
      const div = document.createElement('div');
      div.className = 'pane';
      div.dataset.pane = p.pane === 0 ? 'bits' : String(p.pane);
      const title = document.createElement('div');
      title.className = 'pane-title';
      title.textContent = paneTitle(p, true);
      const plot = document.createElement('div');
      div.append(title, plot);
      box.append(div);
      const height = (p.pane === 0 ? bitHeight : each) + (last ? 44 : 6);
      const u = new uPlot(chartOptions(p, width, height, last), paneData(p), plot);
      u.paneCols = p.cols;
      charts.push(u);
      paneOf.push(p.pane);
    });
    placeTitles();
    if (keep) for (const u of charts) u.setScale('x', { min: keep[0], max: keep[1] });
    if (!charts.length) { drawn += 1; document.body.dataset.drawn = String(drawn); } // no column yet
    window.trend.chart = charts[0] || null;
    window.trend.charts = charts;
    showNotice();
    showReadout(null);
  }
  // New data for the same panes and kind of series: set it without a rebuild.
  function redraw(resetScales) {
    makeView();
    const list = panes();
    const keep = charts.length ? [charts[0].scales.x.min, charts[0].scales.x.max] : null;
    const same = charts.length === list.length && charts.every((u, i) =>
      u.series.length === 1 + list[i].cols.length * (view.envelope ? 2 : 1));
    if (!same) {
      build();
    } else {
      list.forEach((p, i) => charts[i].setData(paneData(p), resetScales));
    }
    if (!resetScales && keep) for (const u of charts) u.setScale('x', { min: keep[0], max: keep[1] });
    showNotice();
  }

  // Shift-drag: the range follows the pointer.
  function startPan(u, e) {
    const x0 = e.clientX;
    const min0 = u.scales.x.min;
    const max0 = u.scales.x.max;
    const perPixel = (max0 - min0) / u.bbox.width * (window.devicePixelRatio || 1);
    const move = (m) => {
      const d = (x0 - m.clientX) * perPixel;
      zoomed = true;
      u.setScale('x', { min: min0 + d, max: max0 + d });
    };
    const up = () => {
      window.removeEventListener('mousemove', move);
      window.removeEventListener('mouseup', up);
      viewRange(u.scales.x.min, u.scales.x.max);
    };
    window.addEventListener('mousemove', move);
    window.addEventListener('mouseup', up);
    return null;
  }
  function pan(fraction) {
    const min = charts[0].scales.x.min;
    const max = charts[0].scales.x.max;
    const d = (max - min) * fraction;
    viewRange(min + d, max + d);
  }

  // Shows [min, max]; a live page asks the server for that range's records.
  function viewRange(min, max) {
    zoomed = true;
    for (const u of charts) u.setScale('x', { min, max });
    if (page.live) {
      if (axis === 'record') load({ first: Math.max(0, Math.floor(min) - 1), last: Math.max(0, Math.ceil(max) - 1) }, false);
      else load({ from: Math.floor(min), to: Math.ceil(max) }, false);
    }
  }
  function resetView() {
    zoomed = false;
    if (page.live) {
      load({}, true);
    } else {
      redraw(true);
    }
    showReadout(null);
  }

  function showNotice() {
    const n = el('notice');
    const what = series.records === 1 ? 'record' : 'records';
    const spread = axis === 'time'
      ? ' The log\'s times are whole seconds: the records of one second are spread across it in their ' +
        'order (the k-th of n at (k − ½)/n into the second), not placed at measured times.'
      : ' The x axis counts records (the first record of the log is 1).';
    const back = clockWentBack() && axis === 'time'
      ? ' The log\'s clock went back: on the time axis the records of the repeated seconds stand in time order; ' +
        'the record axis shows them in log order.' : '';
    if (series.envelope) {
      n.className = 'envelope';
      n.textContent = `Min/max envelopes: ${count(series.records)} ${what} in ${count(view.x.length)} ` +
        `buckets of ${spanText(series.axis === axis ? series.width : 0)}`.replace(/ of 0 s$| of 0 records$/, '') +
        `; each band spans the least and the greatest value of its bucket.` +
        (page.live ? ' Zoom in for single records.' :
          ' Narrow the range (--from, --to) or raise --points for single records.') + spread + back;
    } else if (series.records === 0) {
      n.className = '';
      n.textContent = page.from !== null || page.to !== null
        ? 'No record in this range.' : 'No record in the log yet.';
    } else {
      n.className = '';
      n.textContent = `Every record: ${count(series.records)} ${what}.` + spread + back;
    }
  }

  function showLegend() {
    const ul = el('legend');
    ul.textContent = '';
    const list = panes();
    columns.forEach((col, c) => {
      const li = document.createElement('li');
      li.className = shown[c] ? '' : 'off';
      li.dataset.column = String(c);
      li.dataset.pane = pane[c] === 0 ? 'bits' : String(pane[c]);
      li.title = `${col.address} (${col.kind}) — click to show or hide`;
      const sw = document.createElement('span');
      sw.className = 'swatch';
      sw.style.background = colour(c);
      const name = document.createElement('span');
      name.className = 'name';
      name.textContent = col.name;
      li.append(sw, name);
      if (col.unit) {
        const unit = document.createElement('span');
        unit.className = 'unit';
        unit.textContent = col.unit;
        li.append(unit);
      }
      const value = document.createElement('span');
      value.className = 'value';
      li.append(value);
      // Which pane the column is in, and a move to another or a new one.
      const select = document.createElement('select');
      select.className = 'pane-choice';
      select.title = 'The pane this column is drawn in';
      for (const p of list) {
        if (p.pane === 0 && col.kind !== 'bit') continue;
        select.append(new Option(p.pane === 0 ? 'bits' : `pane ${p.pane}: ${paneTitle(p)}`, p.pane === 0 ? 'b' : String(p.pane)));
      }
      if (col.kind === 'bit' && !list.some((p) => p.pane === 0)) select.append(new Option('bits', 'b'));
      select.append(new Option('new pane', 'new'));
      select.value = pane[c] === 0 ? 'b' : String(pane[c]);
      select.addEventListener('click', (e) => e.stopPropagation());
      select.addEventListener('change', () => {
        const v = select.value;
        pane[c] = v === 'b' ? 0 : v === 'new' ? Math.max(0, ...pane) + 1 : Number(v);
        renumber();
        saveLayout();
        build();
      });
      li.append(select);
      li.addEventListener('click', () => {
        shown[c] = !shown[c];
        li.className = shown[c] ? '' : 'off';
        saveLayout();
        const i = paneOf.indexOf(pane[c]);
        if (i < 0) return;
        const u = charts[i];
        const j = u.paneCols.indexOf(c);
        const per = view.envelope ? 2 : 1;
        for (let s = 0; s < per; s++) u.setSeries(1 + j * per + s, { show: shown[c] });
      });
      ul.append(li);
    });
  }

  // The place under the cursor and every shown column's value there.
  function showReadout(idx) {
    const out = el('readout');
    const items = el('legend').querySelectorAll('.value');
    if (idx === null || idx === undefined || !view || idx >= view.x.length) {
      out.textContent = '';
      items.forEach((v) => { v.textContent = ''; });
      return;
    }
    const parts = [];
    const clock = timeText(view.t[idx]);
    let head;
    if (view.envelope) {
      const n = view.n[idx];
      // A database's buckets of whole minutes or hours say when their first
      // row was, not where it stands in its log (of is 0).
      const from = view.of[idx] > 0
        ? ` from record ${count(view.r[idx] + 1)}` +
          ` (${ordinal(view.k[idx] + 1)} of ${count(view.of[idx])} in ${clock.slice(11, 19)})`
        : ' from this time on';
      head = `${clock} · ${count(n)} record${n === 1 ? '' : 's'}${from}` +
        (series.axis === axis ? ` · a bucket of ${spanText(series.width)}` : '');
    } else {
      head = `${clock} · record ${count(view.r[idx] + 1)} · ${ordinal(view.k[idx] + 1)} of ` +
        `${count(view.of[idx])} in ${clock.slice(11, 19)}`;
    }
    if (axis === 'time') head += ' (placed by record order within the second)';
    columns.forEach((col, c) => {
      let text;
      if (view.envelope) {
        const lo = view.min[c][idx];
        const hi = view.max[c][idx];
        text = lo === hi ? valueText(col, lo) : `${valueText(col, lo)} … ${valueText(col, hi)}`;
      } else {
        text = valueText(col, view.v[c][idx]);
      }
      if (col.unit && text !== '–') text += ' ' + col.unit;
      items[c].textContent = text;
      if (shown[c]) parts.push(`${col.name} ${text}`);
    });
    out.textContent = [head, ...parts].join('   ');
  }

  function showStatus() {
    const s = el('status');
    if (!status) return;
    s.textContent = '';
    const last = status.last === null ? 'no record yet' : 'last ' + timeText(status.last);
    s.append(`${count(status.records)} records, ${last}; ${status.state}`);
    for (const p of status.problems) {
      const span = document.createElement('span');
      span.className = 'problem';
      span.textContent = ` · ${p.severity}: ${p.message}`;
      s.append(span);
    }
  }
  function showProblems() {
    if (page.live || !page.problems.length) return;
    status = { records: page.log.records, last: page.log.last, state: 'as made', problems: page.problems };
    showStatus();
  }

  // ---- Live pages ----

  // Times a live page asks for data from a server that is busy (503 with
  // Retry-After) before it says there is none.
  const busyTries = 4;

  // The server's data for a range (all of it when empty), on the chosen axis.
  async function load(range, resetScales) {
    const q = new URLSearchParams();
    for (const name of ['from', 'to', 'first', 'last']) {
      if (range[name] !== undefined) q.set(name, String(range[name]));
    }
    q.set('x', axis);
    const mine = {};
    loading = mine;
    let fresh;
    try {
      for (let tries = 1; ; tries++) {
        const reply = await fetch('api/data?' + q);
        // Busy with other large answers: asked again after the wait it names
        // (a few times, and not once a later request took over).
        const wait = Number(reply.headers.get('Retry-After'));
        if (reply.status === 503 && wait > 0 && tries < busyTries) {
          el('notice').textContent = 'The server is busy; asking again.';
          await new Promise((r) => setTimeout(r, Math.min(wait, 10) * 1000));
          if (loading !== mine) return;
          continue;
        }
        if (!reply.ok) throw new Error(`the server answered ${reply.status}: ${await reply.text()}`);
        fresh = await reply.json();
        break;
      }
    } catch (e) {
      if (loading === mine) loading = null;
      el('notice').textContent = `No data: ${e.message}`;
      return;
    }
    if (loading !== mine) return; // a later request took over
    loading = null;
    series = fresh.series;
    tail = null;
    takeTail(fresh.tail);
    known = fresh.log.records;
    window.trend.loads += 1;
    redraw(resetScales);
  }

  // Sub-second buckets of a live page: the buckets of the last second, which
  // is still filling, are made here from its raw records.
  function takeTail(raw) {
    if (!raw || !series.envelope || series.axis !== 'time' || series.width >= 1) return;
    const second = raw.t.length ? raw.t[0] : null;
    if (second === null) return;
    const keep = series.t.map((t, i) => i).filter((i) => series.x[i] < second);
    const pick = (a) => keep.map((i) => a[i]);
    for (const f of ['x', ...pointFields]) series[f] = pick(series[f]);
    series.min = series.min.map(pick);
    series.max = series.max.map(pick);
    tail = { second, first: raw.first, v: raw.v.map((a) => a.slice()), length: raw.t.length, prevOf: 0 };
    for (let i = series.t.length - 1; i >= 0; i--) {
      if (series.t[i] < second) { tail.prevOf = series.of[i]; break; }
    }
  }
  // The buckets of the tail's records, spread over n records: the count so
  // far, or the previous second's when that is more (so that a filling
  // second's records stand where a whole one's would, and only ever move on
  // to the right as it fills). `final`: the second is over, n is its count.
  function addTailBuckets(into, t, final) {
    const n = final ? t.length : Math.max(t.length, t.prevOf);
    const w = series.width;
    const per = Math.round(1 / w);
    let last = -1;
    for (let k = 0; k < t.length; k++) {
      const b = Math.floor(((2 * k + 1) * per) / (2 * n));
      if (b !== last) {
        into.x.push(t.second + b * w);
        into.t.push(t.second);
        into.r.push(t.first + k);
        into.k.push(k);
        into.of.push(n);
        into.n.push(0);
        columns.forEach((col, c) => { into.min[c].push(null); into.max[c].push(null); });
        last = b;
      }
      const j = into.x.length - 1;
      into.n[j] += 1;
      columns.forEach((col, c) => {
        const v = t.v[c][k];
        if (v === null) return;
        if (into.min[c][j] === null || v < into.min[c][j]) into.min[c][j] = v;
        if (into.max[c][j] === null || v > into.max[c][j]) into.max[c][j] = v;
      });
    }
  }

  // Live pages: new records at the end, while the whole range is shown.
  // Returns false when the data must be loaded anew instead.
  function appendRecords(batch) {
    const s = series;
    if (!s.envelope) {
      if (s.t.length + batch.t.length > page.points) return false;
      for (let i = 0; i < batch.t.length; i++) {
        const t = batch.t[i];
        const last = s.t.length - 1;
        if (last >= 0 && t < s.t[last]) return false; // the clock went back
        s.t.push(t);
        s.r.push(batch.first + i);
        s.k.push(0);
        s.of.push(1);
        s.x.push(0);
        columns.forEach((col, c) => s.v[c].push(batch.v[c][i]));
      }
      respreadLastSecond();
      return true;
    }
    // Sub-second buckets need the raw records of the last second (the
    // server leaves them out when that second holds too many).
    if (!tail && s.axis === 'time' && s.width < 1) return false;
    for (let i = 0; i < batch.t.length; i++) {
      const t = batch.t[i];
      const values = columns.map((col, c) => batch.v[c][i]);
      if (tail) {
        if (t < tail.second) return false;
        if (t > tail.second) {
          addTailBuckets(s, tail, true);
          tail = { second: t, first: batch.first + i, v: columns.map(() => []), length: 0, prevOf: tail.length };
        }
        tail.v.forEach((a, c) => a.push(values[c]));
        tail.length += 1;
        continue;
      }
      const axisRecord = s.axis === 'record';
      const at = axisRecord ? batch.first + i : t;
      const b = Math.floor((at - s.origin) / s.width);
      const start = s.origin + b * s.width;
      const last = s.x.length - 1;
      if (last >= 0 && start < s.x[last]) return false;
      if (last < 0 || start > s.x[last]) {
        if (s.x.length + 1 > Math.floor(page.points / 2)) return false;
        s.x.push(start);
        s.t.push(t);
        s.r.push(batch.first + i);
        s.k.push(0);
        s.of.push(1);
        s.n.push(0);
        columns.forEach((col, c) => { s.min[c].push(null); s.max[c].push(null); });
      }
      const k = s.x.length - 1;
      s.n[k] += 1;
      columns.forEach((col, c) => {
        const v = values[c];
        if (v === null) return;
        if (s.min[c][k] === null || v < s.min[c][k]) s.min[c][k] = v;
        if (s.max[c][k] === null || v > s.max[c][k]) s.max[c][k] = v;
      });
    }
    if (tail && s.x.length + 2 / s.width > page.points / 2) return false;
    return true;
  }
  // Records one by one: the records of the last second, still filling, spread
  // over the count so far or the second before's count when that is more.
  function respreadLastSecond() {
    const s = series;
    const end = s.t.length;
    if (!end) return;
    let start = end - 1;
    while (start > 0 && s.t[start - 1] === s.t[end - 1] && s.r[start - 1] === s.r[start] - 1) start--;
    // The second before: over now, spread over its own count.
    if (start > 0) {
      let before = start - 1;
      while (before > 0 && s.t[before - 1] === s.t[start - 1] && s.r[before - 1] === s.r[before] - 1) before--;
      for (let i = before; i < start; i++) {
        s.k[i] = i - before;
        s.of[i] = start - before;
        s.x[i] = s.axis === 'record' ? s.r[i] : place(s.t[i], s.k[i], s.of[i]);
      }
    }
    const prev = start > 0 && s.t[start - 1] === s.t[end - 1] - 1 ? s.of[start - 1] : 0;
    const n = Math.max(end - start, prev);
    for (let i = start; i < end; i++) {
      s.k[i] = i - start;
      s.of[i] = n;
      s.x[i] = s.axis === 'record' ? s.r[i] : place(s.t[i], s.k[i], n);
    }
  }

  function append(batch) {
    if (zoomed || loading || dragging) return;
    if (batch.first > known) { load({}, true); return; } // some were missed
    const skip = known - batch.first; // some are in the data already
    if (skip >= batch.t.length) return;
    if (skip > 0) {
      batch = { first: known, t: batch.t.slice(skip), v: batch.v.map((v) => v.slice(skip)) };
    }
    known = batch.first + batch.t.length;
    if (!appendRecords(batch)) { load({}, true); return; }
    series.records += batch.t.length;
    redraw(true);
  }

  function connect() {
    const events = new EventSource('api/events');
    events.addEventListener('records', (e) => {
      const batch = JSON.parse(e.data);
      // When each batch came (the last 1000), for latency measurements.
      window.trend.received.push({ at: Date.now(), first: batch.first, n: batch.t.length });
      if (window.trend.received.length > 1000) window.trend.received.shift();
      append(batch);
    });
    events.addEventListener('status', (e) => {
      status = JSON.parse(e.data);
      showStatus();
      if (!zoomed && !loading && !dragging && status.records > known) load({}, true);
    });
    // The log was made anew or replaced: its columns may differ too.
    events.addEventListener('reset', () => window.location.reload());
    events.onerror = () => {
      if (status) { status.state = 'connection lost; trying again'; showStatus(); }
    };
  }

  // ---- Save PNG: every pane, stacked, on white, with the title above and the names below ----

  function png() {
    const ratio = charts.length ? charts[0].ctx.canvas.width / charts[0].width : 1;
    const shownCols = columns.map((col, c) => c).filter((c) => shown[c]);
    const titleH = 18 * ratio;
    const width = charts.length ? charts[0].ctx.canvas.width : 320;
    let height = 30 * ratio;
    for (const u of charts) height += titleH + u.ctx.canvas.height;
    const legendRows = Math.ceil(shownCols.length / 4);
    const canvas = document.createElement('canvas');
    canvas.width = width;
    canvas.height = height + Math.round((20 + 20 * legendRows) * ratio);
    const ctx = canvas.getContext('2d');
    ctx.fillStyle = '#fff';
    ctx.fillRect(0, 0, canvas.width, canvas.height);
    ctx.fillStyle = '#222';
    ctx.font = `${16 * ratio}px sans-serif`;
    ctx.fillText(el('title').textContent, 8 * ratio, 22 * ratio);
    let y = 30 * ratio;
    const titles = el('charts').querySelectorAll('.pane-title');
    charts.forEach((u, i) => {
      ctx.fillStyle = '#444';
      ctx.font = `${12 * ratio}px sans-serif`;
      ctx.fillText(titles[i] ? titles[i].textContent : '', (yRoom + 4) * ratio, y + 13 * ratio);
      y += titleH;
      ctx.drawImage(u.ctx.canvas, 0, y);
      y += u.ctx.canvas.height;
    });
    ctx.font = `${13 * ratio}px sans-serif`;
    const chartWidth = width / ratio;
    shownCols.forEach((c, i) => {
      const x = (8 + (i % 4) * (chartWidth / 4)) * ratio;
      const ly = height + (18 + 20 * Math.floor(i / 4)) * ratio;
      ctx.fillStyle = colour(c);
      ctx.fillRect(x, ly - 8 * ratio, 14 * ratio, 4 * ratio);
      ctx.fillStyle = '#222';
      const col = columns[c];
      ctx.fillText(col.unit ? `${col.name} (${col.unit})` : col.name, x + 20 * ratio, ly);
    });
    // toDataURL, not toBlob: toBlob may wait for the browser to be idle.
    const bytes = atob(canvas.toDataURL('image/png').split(',')[1]);
    const out = new Uint8Array(bytes.length);
    for (let i = 0; i < bytes.length; i++) out[i] = bytes.charCodeAt(i);
    return Promise.resolve(new Blob([out], { type: 'image/png' }));
  }
  async function savePng() {
    const blob = await png();
    const a = document.createElement('a');
    a.href = URL.createObjectURL(blob);
    a.download = (page.log.name.replace(/[^\w.-]+/g, '_') || 'trend') + '.png';
    document.body.append(a);
    a.click();
    a.remove();
    setTimeout(() => URL.revokeObjectURL(a.href), 10000);
  }

  function setAxis(value) {
    if (value === axis) return;
    axis = value;
    zoomed = false;
    saveLayout();
    if (page.live) load({}, true);
    else build();
  }

  window.trend = {
    page, chart: null, charts: [], received: [], loads: 0, png, valueText, roundDecimals, yFont,
    series: () => series, view: () => view, known: () => known, zoomed: () => zoomed,
    layout: () => ({ axis, pane: pane.slice(), shown: shown.slice() }),
  };
  readLayout();
  el('utc').checked = utc;
  el('utc').addEventListener('change', () => { utc = el('utc').checked; build(); });
  el('axis').value = axis;
  el('axis').addEventListener('change', () => setAxis(el('axis').value));
  el('reset').addEventListener('click', resetView);
  el('pan-left').addEventListener('click', () => pan(-0.5));
  el('pan-right').addEventListener('click', () => pan(0.5));
  el('save-png').addEventListener('click', savePng);
  el('default-layout').addEventListener('click', () => { defaultLayout(); saveLayout(); build(); });
  window.addEventListener('keydown', (e) => {
    if (e.key === 'ArrowLeft') pan(-0.25);
    if (e.key === 'ArrowRight') pan(0.25);
  });
  // After uPlot's own handler (on the document) has taken the drag's end.
  window.addEventListener('mouseup', () => { dragging = false; });
  let resizing = null;
  window.addEventListener('resize', () => {
    clearTimeout(resizing);
    resizing = setTimeout(() => {
      const width = Math.max(320, el('charts').clientWidth);
      for (const u of charts) u.setSize({ width, height: u.height });
    }, 100);
  });
  if (page.live && page.series.axis !== axis) {
    series = page.series;
    build();
    load({}, true);
  } else {
    takeTail(page.tail);
    build();
  }
  showProblems();
  if (page.live) connect();
})();
