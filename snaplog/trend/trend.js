// The trend page: draws the log's data (the JSON block "trend-data") with
// uPlot. A page made by `snaplog plot` holds all its data; a page served by
// `snaplog serve` ("live": true) also takes new records from the server's
// event stream and asks the server for the records of a range it zooms into.
'use strict';
(function () {
  const page = JSON.parse(document.getElementById('trend-data').textContent);
  const columns = page.columns;
  const palette = ['#1f77b4', '#d62728', '#2ca02c', '#ff7f0e', '#9467bd', '#8c564b',
    '#e377c2', '#17becf', '#bcbd22', '#7f7f7f'];
  const kindNames = { word: 'word', float: 'float', bit: 'bit' };
  const maxAxes = 4;
  const el = (id) => document.getElementById(id);

  let series = page.series;  // what is drawn: records or envelopes
  let shown = columns.map(() => true);
  let utc = !page.local;
  let zoomed = false;        // the user chose a range
  let dragging = false;      // a button is down on the chart: new data would end the drag
  let chart = null;
  let drawn = 0;
  let status = null;         // the server's last status (live pages)
  let loading = null;        // the data request in flight (live pages)
  let known = page.log.records; // records of the log that the data covers (live pages)

  function colour(c) {
    return c < palette.length ? palette[c] : `hsl(${(c * 137.5) % 360}, 65%, 42%)`;
  }
  function fade(hex) {
    if (hex.startsWith('hsl')) return hex.replace('hsl', 'hsla').replace(')', ', 0.22)');
    const n = parseInt(hex.slice(1), 16);
    return `rgba(${n >> 16}, ${(n >> 8) & 255}, ${n & 255}, 0.22)`;
  }
  // One y scale per unit, or per kind for columns without a unit.
  function groupOf(col) {
    return col.unit ? 'unit:' + col.unit : 'kind:' + col.kind;
  }
  function groupLabel(col) {
    return col.unit ? col.unit : kindNames[col.kind] || col.kind;
  }

  const two = (n) => String(n).padStart(2, '0');
  // "2024-05-01 12:00:00 UTC", or local time with its offset from UTC.
  function timeText(sec) {
    const d = new Date(sec * 1000);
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
  // The x axis' labels: the time to the second, minute or day that the
  // spacing of the ticks needs, with the date wherever it changes.
  function tickTexts(u, splits, axis, space, incr) {
    let lastDay = null;
    return splits.map((sec) => {
      const full = timeText(sec); // "YYYY-MM-DD hh:mm:ss ZONE"
      const day = full.slice(0, 10);
      const clock = incr >= 86400 ? '' : incr >= 60 ? full.slice(11, 16) : full.slice(11, 19);
      const text = day !== lastDay ? (clock ? `${clock}\n${day}` : day) : clock;
      lastDay = day;
      return text;
    });
  }
  // The one rounding rule of every snaplog export: the decimal value rounded
  // half away from zero (2.5 -> 3, 2.15 -> 2.2), a value within 2^-50 of the
  // size of its terms (|v| + 2 |offset|) below a tie counted as the tie (2^-24
  // for a float column's); the same steps in the same double arithmetic as
  // the exports, so the readout shows the CSV's digits.
  function roundDecimals(v, decimals, offset, ofFloat) {
    let p = 1;
    for (let i = 0; i < decimals; i++) p *= 10;
    const a = Math.abs(v) * p;
    if (!(a < 1e15)) return v;
    const size = Math.abs(v) + 2 * Math.abs(offset);
    const q = Math.trunc(a + 0.5 + size * p / (ofFloat ? 2 ** 24 : 2 ** 50));
    if (q === 0) return 0;
    return v < 0 ? -(q / p) : q / p;
  }
  function valueText(col, v) {
    if (v === null || v === undefined || Number.isNaN(v)) return '–';
    if (col.decimals >= 0) return roundDecimals(v, col.decimals, col.offset || 0, col.kind === 'float').toFixed(col.decimals);
    return String(v);
  }
  function spanText(sec) {
    if (sec % 86400 === 0) return `${sec / 86400} d`;
    if (sec % 3600 === 0) return `${sec / 3600} h`;
    if (sec % 60 === 0) return `${sec / 60} min`;
    return `${sec} s`;
  }

  // uPlot's data: the times, then per column its values (records) or its max
  // and its min (envelopes, with a band between them).
  function chartData() {
    const data = [series.t];
    columns.forEach((col, c) => {
      if (series.envelope) {
        data.push(series.max[c], series.min[c]);
      } else {
        data.push(series.v[c]);
      }
    });
    return data;
  }
  function seriesOf(c) {
    return series.envelope ? [1 + 2 * c, 2 + 2 * c] : [1 + c];
  }

  function options() {
    const width = Math.max(320, el('chart').clientWidth || window.innerWidth - 24);
    const height = Math.max(240, window.innerHeight - el('chart').getBoundingClientRect().top - 120);
    const scales = { x: { time: true } };
    // Whole seconds at least: the log's times have no finer steps.
    const incrs = [1, 2, 5, 10, 15, 30, 60, 120, 300, 600, 900, 1800, 3600, 7200, 10800,
      21600, 43200, 86400, 2 * 86400, 7 * 86400, 14 * 86400, 30 * 86400, 91 * 86400, 365 * 86400];
    const axes = [{ values: tickTexts, space: 70, incrs }];
    // One axis per group of a shown column, for the first few such groups
    // (more would leave no room to draw); the readout gives every value.
    const groups = [];
    let withAxis = 0;
    columns.forEach((col) => {
      const g = groupOf(col);
      if (groups.includes(g)) return;
      groups.push(g);
      scales[g] = col.kind === 'bit' && !col.unit ? { range: [-0.1, 1.1] } : { auto: true };
      const visible = columns.some((other, c) => shown[c] && groupOf(other) === g);
      const show = visible && withAxis < maxAxes;
      if (show) withAxis += 1;
      axes.push({
        scale: g, label: groupLabel(col), side: withAxis % 2 ? 3 : 1, show,
        grid: { show: show && withAxis === 1 }, size: 60,
      });
    });
    const uSeries = [{ value: (u, v) => (v === null ? '' : timeText(v)) }];
    const bands = [];
    columns.forEach((col, c) => {
      const stroke = colour(c);
      const paths = col.kind === 'bit' ? uPlot.paths.stepped({ align: 1 }) : undefined;
      const common = { scale: groupOf(col), stroke, width: 1.5, paths, show: shown[c], points: { show: false } };
      if (series.envelope) {
        uSeries.push({ ...common, label: col.name + ' max' });
        uSeries.push({ ...common, label: col.name + ' min' });
        bands.push({ series: [1 + 2 * c, 2 + 2 * c], fill: fade(stroke) });
      } else {
        uSeries.push({ ...common, label: col.name, points: { show: series.t.length <= 60, size: 4 } });
      }
    });
    const opts = {
      width, height, scales, axes, series: uSeries, bands,
      legend: { show: false },
      cursor: {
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
        draw: [() => { drawn += 1; document.body.dataset.drawn = String(drawn); }],
      },
    };
    if (utc) opts.tzDate = (ts) => uPlot.tzDate(new Date(ts * 1000), 'Etc/UTC');
    return opts;
  }

  function build() {
    const keep = chart && zoomed ? [chart.scales.x.min, chart.scales.x.max] : null;
    if (chart) chart.destroy();
    el('chart').textContent = '';
    chart = new uPlot(options(), chartData(), el('chart'));
    if (keep) chart.setScale('x', { min: keep[0], max: keep[1] });
    window.trend.chart = chart;
    showNotice();
    showLegend();
    showReadout(null);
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
    const min = chart.scales.x.min;
    const max = chart.scales.x.max;
    const d = (max - min) * fraction;
    viewRange(min + d, max + d);
  }

  // Shows [min, max]; a live page asks the server for that range's records.
  function viewRange(min, max) {
    zoomed = true;
    chart.setScale('x', { min, max });
    if (page.live) {
      load({ from: Math.floor(min), to: Math.ceil(max) }, false);
    }
  }
  function resetView() {
    zoomed = false;
    if (page.live) {
      load({}, true);
    } else {
      chart.setData(chartData(), true);
    }
    showReadout(null);
  }

  function showNotice() {
    const n = el('notice');
    const what = series.records === 1 ? 'record' : 'records';
    if (series.envelope) {
      n.className = 'envelope';
      n.textContent = `Min/max envelopes: ${series.records} ${what} in ${series.t.length} ` +
        `buckets of ${spanText(series.width)}; each band spans the least and the greatest ` +
        `value of its bucket.` + (page.live ? ' Zoom in for single records.' :
        ' Narrow the range (--from, --to) or raise --points for single records.');
    } else if (series.records === 0) {
      n.className = '';
      n.textContent = page.from !== null || page.to !== null
        ? 'No record in this range.' : 'No record in the log yet.';
    } else {
      n.className = '';
      n.textContent = `Every record: ${series.records} ${what}.`;
    }
  }

  function showLegend() {
    const ul = el('legend');
    ul.textContent = '';
    columns.forEach((col, c) => {
      const li = document.createElement('li');
      li.className = shown[c] ? '' : 'off';
      li.dataset.column = String(c);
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
      li.addEventListener('click', () => {
        shown[c] = !shown[c];
        li.className = shown[c] ? '' : 'off';
        const before = axesShown();
        for (const s of seriesOf(c)) chart.setSeries(s, { show: shown[c] });
        if (axesShown() !== before) build();
      });
      ul.append(li);
    });
  }

  // Which groups have a shown column: when that changes, so do the axes.
  function axesShown() {
    return columns.filter((col, c) => shown[c]).map(groupOf).filter((g, i, all) => all.indexOf(g) === i).join('|');
  }

  // The time under the cursor and every shown column's value there.
  function showReadout(idx) {
    const out = el('readout');
    const items = el('legend').querySelectorAll('.value');
    if (idx === null || idx === undefined || idx >= series.t.length) {
      out.textContent = '';
      items.forEach((v) => { v.textContent = ''; });
      return;
    }
    const parts = [];
    let head = timeText(series.t[idx]);
    if (series.envelope) {
      head += ` + ${spanText(series.width)} (${series.n[idx]} records)`;
    }
    columns.forEach((col, c) => {
      let text;
      if (series.envelope) {
        const lo = series.min[c][idx];
        const hi = series.max[c][idx];
        text = lo === hi ? valueText(col, lo) : `${valueText(col, lo)} … ${valueText(col, hi)}`;
      } else {
        text = valueText(col, series.v[c][idx]);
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
    s.append(`${status.records} records, ${last}; ${status.state}`);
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

  // Live pages: the server's data for a range (all of it when empty).
  async function load(range, resetScales) {
    const q = new URLSearchParams();
    if (range.from !== undefined) q.set('from', String(range.from));
    if (range.to !== undefined) q.set('to', String(range.to));
    const mine = {};
    loading = mine;
    let fresh;
    try {
      const reply = await fetch('api/data' + (q.size ? '?' + q : ''));
      if (!reply.ok) throw new Error(`the server answered ${reply.status}: ${await reply.text()}`);
      fresh = await reply.json();
    } catch (e) {
      if (loading === mine) loading = null;
      el('notice').textContent = `No data: ${e.message}`;
      return;
    }
    if (loading !== mine) return; // a later request took over
    loading = null;
    series = fresh.series;
    known = fresh.log.records;
    window.trend.loads += 1;
    const rebuild = chart.series.length !== 1 + columns.length * (series.envelope ? 2 : 1);
    if (rebuild) {
      const keep = [chart.scales.x.min, chart.scales.x.max];
      build();
      if (!resetScales) chart.setScale('x', { min: keep[0], max: keep[1] });
    } else {
      const keep = [chart.scales.x.min, chart.scales.x.max];
      chart.setData(chartData(), resetScales);
      if (!resetScales) chart.setScale('x', { min: keep[0], max: keep[1] });
      showNotice();
    }
  }

  // Live pages: new records at the end, while the whole range is shown.
  function append(batch) {
    if (zoomed || loading || dragging) return;
    if (batch.first > known) { load({}, true); return; } // some were missed
    const skip = known - batch.first; // some are in the data already
    if (skip >= batch.t.length) return;
    if (skip > 0) {
      batch = { first: known, t: batch.t.slice(skip), v: batch.v.map((v) => v.slice(skip)) };
    }
    known = batch.first + batch.t.length;
    if (!series.envelope) {
      if (series.t.length + batch.t.length > page.points) {
        load({}, true);
        return;
      }
      series.t.push(...batch.t);
      columns.forEach((col, c) => series.v[c].push(...batch.v[c]));
    } else {
      for (let i = 0; i < batch.t.length; i++) {
        const b = Math.floor((batch.t[i] - series.origin) / series.width);
        const start = series.origin + b * series.width;
        const last = series.t.length - 1;
        if (last >= 0 && start < series.t[last]) { load({}, true); return; }
        if (last < 0 || start > series.t[last]) {
          if (series.t.length + 1 > Math.floor(page.points / 2)) { load({}, true); return; }
          series.t.push(start);
          series.n.push(0);
          columns.forEach((col, c) => { series.min[c].push(null); series.max[c].push(null); });
        }
        const k = series.t.length - 1;
        series.n[k] += 1;
        columns.forEach((col, c) => {
          const v = batch.v[c][i];
          if (v === null) return;
          if (series.min[c][k] === null || v < series.min[c][k]) series.min[c][k] = v;
          if (series.max[c][k] === null || v > series.max[c][k]) series.max[c][k] = v;
        });
      }
    }
    series.records += batch.t.length;
    chart.setData(chartData(), true);
    showNotice();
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

  // The chart as a PNG, on white, with the title above and the names below.
  function png() {
    const src = chart.ctx.canvas;
    const ratio = src.width / chart.width;
    const shownCols = columns.map((col, c) => c).filter((c) => shown[c]);
    const canvas = document.createElement('canvas');
    canvas.width = src.width;
    canvas.height = src.height + Math.round((40 + 20 * Math.ceil(shownCols.length / 4)) * ratio);
    const ctx = canvas.getContext('2d');
    ctx.fillStyle = '#fff';
    ctx.fillRect(0, 0, canvas.width, canvas.height);
    ctx.fillStyle = '#222';
    ctx.font = `${16 * ratio}px sans-serif`;
    ctx.fillText(el('title').textContent, 8 * ratio, 22 * ratio);
    ctx.drawImage(src, 0, 30 * ratio);
    ctx.font = `${13 * ratio}px sans-serif`;
    shownCols.forEach((c, i) => {
      const x = (8 + (i % 4) * (chart.width / 4)) * ratio;
      const y = src.height + (48 + 20 * Math.floor(i / 4)) * ratio;
      ctx.fillStyle = colour(c);
      ctx.fillRect(x, y - 8 * ratio, 14 * ratio, 4 * ratio);
      ctx.fillStyle = '#222';
      const col = columns[c];
      ctx.fillText(col.unit ? `${col.name} (${col.unit})` : col.name, x + 20 * ratio, y);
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

  window.trend = { page, chart: null, received: [], loads: 0, png, valueText, series: () => series, known: () => known, zoomed: () => zoomed };
  el('utc').checked = utc;
  el('utc').addEventListener('change', () => { utc = el('utc').checked; build(); });
  el('reset').addEventListener('click', resetView);
  el('pan-left').addEventListener('click', () => pan(-0.5));
  el('pan-right').addEventListener('click', () => pan(0.5));
  el('save-png').addEventListener('click', savePng);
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
      chart.setSize({ width: Math.max(320, el('chart').clientWidth), height: chart.height });
    }, 100);
  });
  build();
  showProblems();
  if (page.live) connect();
})();
