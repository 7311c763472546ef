// The calculator's page: editors that build the JSON of the package's model,
// the server does every check and every computation.
"use strict";

const $ = (id) => document.getElementById(id);
let last = null;  // the last analysis: {columns, units, results}

// ---- editable tables of layers and loads ----
// A field is a text input, or a select when `choices` names its options.
function addRow(table, values, fields, choices = {}) {
  const body = $(table).tBodies[0];
  const tr = body.insertRow();
  tr.insertCell().textContent = body.rows.length;
  fields.forEach((f, i) => {
    let input;
    if (choices[f]) {
      input = document.createElement("select");
      choices[f].forEach(([v, text]) => {
        const o = document.createElement("option");
        o.value = v;
        o.textContent = text;
        input.appendChild(o);
      });
    } else {
      input = document.createElement("input");
      input.size = 7;
    }
    input.dataset.field = f;
    input.value = values[i] ?? "";
    tr.insertCell().appendChild(input);
  });
  const del = document.createElement("button");
  del.type = "button";
  del.textContent = "remove";
  del.addEventListener("click", () => { tr.remove(); renumber(table); });
  tr.insertCell().appendChild(del);
}

function renumber(table) {
  [...$(table).tBodies[0].rows].forEach((r, i) => { r.cells[0].textContent = i + 1; });
}

// A number field as the JSON value: empty is null, text that is no number
// goes as it is, so that the server's message names it.
function value(text) {
  const t = text.trim();
  if (t === "") return null;
  const n = Number(t);
  return Number.isFinite(n) ? n : t;
}

function rows(table) {
  return [...$(table).tBodies[0].rows].map((r) => {
    const o = {};
    r.querySelectorAll("input, select").forEach((i) => {
      o[i.dataset.field] = i.tagName === "SELECT" ? (i.value || null) : value(i.value);
    });
    return o;
  });
}

function list(text) {
  return text.split(/[\s,;]+/).filter((t) => t !== "").map(value);
}

function layers(table) {
  return rows(table).map((l) => {
    const o = { E: l.E, nu: l.nu, h: l.h };
    if (l.slip !== null) o.slip = l.slip;
    if (l.material) o.material = l.material;
    if (l.shear_spring !== null && l.shear_spring !== undefined) o.shear_spring = l.shear_spring;
    return o;
  });
}

function model() {
  const shape = $("shape").value;
  let loads;
  const group = $("group").value;
  if (group === "free") {
    loads = rows("loads").map((l) => {
      const o = { P: l.P, a: l.a, x: l.x ?? 0, y: l.y ?? 0, shape };
      if (l.Qx !== null && l.Qx !== 0) o.Qx = l.Qx;  // braking or turning forces (kN)
      if (l.Qy !== null && l.Qy !== 0) o.Qy = l.Qy;
      return o;
    });
  } else {
    const g = { group, P: value($("g-P").value), p: value($("g-p").value),
                x: value($("g-x").value) ?? 0, y: value($("g-y").value) ?? 0, shape };
    if (group !== "single") g.spacing = value($("g-spacing").value);
    if (group === "tandem" || group === "tridem") g.axle_spacing = value($("g-axle").value);
    loads = [g];
  }
  const m = { layers: layers("layers"), base: $("base").value, loads, method: $("method").value,
              strain_unit: "micro" };
  if ($("points-mode").value === "grid") {
    m.grid = { x: list($("grid-x").value), y: list($("grid-y").value), z: list($("grid-z").value),
               interface: $("grid-interface").value };
  } else {
    m.points = $("points-list").value.split("\n").map((l) => l.trim()).filter((l) => l)
      .map((l) => { const [layer, x, y, z] = list(l); return { layer, x, y, z }; });
  }
  return m;
}

async function post(url, body) {
  const response = await fetch(url, {
    method: "POST", headers: { "Content-Type": "application/json" }, body: JSON.stringify(body),
  });
  const type = response.headers.get("content-type") || "";
  const data = type.includes("json") ? await response.json() : await response.text();
  if (!response.ok) throw new Error(data && data.error ? data.error : `HTTP ${response.status}`);
  return data;
}

function show(id, text) {
  const box = $(id);
  box.textContent = text || "";
  box.hidden = !text;
}

// ---- results ----
function header(c, units) {
  const u = units[c];
  return u && u !== "-" ? `${c} (${u})` : c;
}

function cell(c, v) {
  if (v === null || v === undefined) return "NaN";
  if (typeof v !== "number" || c === "layer") return String(v);
  const x = v;
  return x === 0 ? "0" : Math.abs(x) >= 1e-3 && Math.abs(x) < 1e6 ? String(Number(x.toPrecision(6))) : x.toExponential(5);
}

function table(data) {
  const t = $("results");
  t.replaceChildren();
  const head = t.createTHead().insertRow();
  data.columns.forEach((c) => {
    const th = document.createElement("th");
    th.textContent = header(c, data.units);
    th.dataset.column = c;
    head.appendChild(th);
  });
  const body = t.createTBody();
  data.results.forEach((r) => {
    const tr = body.insertRow();
    data.columns.forEach((c) => { tr.insertCell().textContent = cell(c, r[c]); });
  });
  $("results-area").hidden = false;
}

function csv(data) {
  const lines = [data.columns.map((c) => header(c, data.units)).join(",")];
  data.results.forEach((r) => {
    lines.push(data.columns.map((c) => {
      const v = r[c];
      if (v === null || v === undefined) return "NaN";
      return String(v);
    }).join(","));
  });
  return lines.join("\r\n") + "\r\n";
}

function download(name, text, type) {
  const a = document.createElement("a");
  a.href = URL.createObjectURL(new Blob([text], { type }));
  a.download = name;
  document.body.appendChild(a);
  a.click();
  a.remove();
  setTimeout(() => URL.revokeObjectURL(a.href), 1000);
}

// ---- figures: the package's plots, drawn by the server ----
function quantities(columns) {
  const select = $("plot-quantity");
  const keep = select.value || "uz";
  select.replaceChildren();
  columns.filter((c) => !["layer", "x", "y", "z"].includes(c) && !/_[lmn]$/.test(c)).forEach((c) => {
    const o = document.createElement("option");
    o.value = o.textContent = c;
    select.appendChild(o);
  });
  select.value = columns.includes(keep) ? keep : "uz";
}

async function draw() {
  const kind = $("plot-kind").value;
  const body = Object.assign(model(), { kind, quantity: $("plot-quantity").value || "uz" });
  if (kind === "profile") body.at = [value($("plot-x").value), value($("plot-y").value)];
  show("error", "");
  $("status").textContent = "drawing…";
  try {
    const data = await post("/api/plot", body);
    $("figure").innerHTML = data.svg;
    $("status").textContent = "";
  } catch (e) {
    $("status").textContent = "";
    show("error", e.message);
  }
}

async function analyse() {
  show("error", "");
  show("warnings", "");
  $("status").textContent = "computing…";
  $("analyse").disabled = true;
  try {
    const data = await post("/api/analyse", model());
    last = data;
    table(data);
    quantities(data.columns);
    show("warnings", (data.warnings || []).join("\n"));
    $("status").textContent = `${data.results.length} points, method ${data.method}`;
    $("plot-area").hidden = false;
    await draw();
  } catch (e) {
    $("status").textContent = "";
    show("error", e.message);
  } finally {
    $("analyse").disabled = false;
  }
}

// ---- input.dat ----
async function exportInput() {
  show("error", "");
  try {
    download("input.dat", await post("/api/input/export", model()), "text/plain");
  } catch (e) { show("error", e.message); }
}

async function importInput(file) {
  show("error", "");
  try {
    const text = await file.text();
    const m = await post("/api/input/import", { text });
    $("layers").tBodies[0].replaceChildren();
    m.layers.forEach((l) => addRow("layers", [l.E, l.nu, l.h, l.slip, ""], LAYER_FIELDS));
    $("base").value = m.base;
    $("group").value = "free";
    groupChanged();
    $("loads").tBodies[0].replaceChildren();
    m.loads.forEach((l) => addRow("loads", [l.P, l.a, l.x, l.y, 0, 0], LOAD_FIELDS));
    if (m.loads.length) $("shape").value = m.loads[0].shape;
    $("points-mode").value = "list";
    pointsChanged();
    $("points-list").value = m.points.map((p) => `${p.layer} ${p.x} ${p.y} ${p.z}`).join("\n");
    $("status").textContent = `read ${file.name}`;
  } catch (e) { show("error", e.message); }
}

// ---- backcalculation ----
async function fit() {
  show("bc-error", "");
  $("bc-status").textContent = "fitting…";
  $("bc-fit").disabled = true;
  try {
    const data = await post("/api/backcalculate", {
      layers: layers("bc-layers"), offsets: list($("bc-offsets").value),
      deflections: list($("bc-deflections").value), load: value($("bc-load").value),
      radius: value($("bc-radius").value),
    });
    const t = $("bc-moduli");
    t.replaceChildren();
    const head = t.createTHead().insertRow();
    ["layer", "E (MPa)", ""].forEach((h) => { const th = document.createElement("th"); th.textContent = h; head.appendChild(th); });
    const body = t.createTBody();
    data.moduli.forEach((E, i) => {
      const tr = body.insertRow();
      tr.insertCell().textContent = i + 1;
      tr.insertCell().textContent = E.toPrecision(5);
      tr.insertCell().textContent = data.at_bound[i] ? "at bound" : "";
    });
    $("bc-summary").textContent = data.summary;
    $("bc-figure").innerHTML = data.svg;
    $("bc-result").hidden = false;
    $("bc-status").textContent = `rms ${data.rms.toPrecision(3)} %` + (data.poor_fit ? ", poor fit" : "")
      + (data.review ? "; for review: " + data.review_reasons.join("; ") : "");
  } catch (e) {
    $("bc-status").textContent = "";
    show("bc-error", e.message);
  } finally {
    $("bc-fit").disabled = false;
  }
}

// ---- design check ----
async function check() {
  show("d-error", "");
  $("d-status").textContent = "checking…";
  $("d-check").disabled = true;
  try {
    const growth = value($("d-growth").value);
    const data = await post("/api/design", {
      layers: layers("d-layers"),
      spectrum: rows("d-spectrum").map((r) => [r.axle, r.load, r.passes]),
      growth: typeof growth === "number" ? growth / 100 : growth,
      years: value($("d-years").value), count: $("d-count").value,
    });
    $("d-life").textContent = data.life === null ? "Design life: unlimited"
      : `Design life: ${data.life.toPrecision(3)} years (${data.words})`;
    const t = $("d-checks");
    t.replaceChildren();
    const head = t.createTHead().insertRow();
    ["check", "damage, first year", `damage over ${data.years} years`, "life (years)"].forEach((h) => {
      const th = document.createElement("th"); th.textContent = h; head.appendChild(th);
    });
    const body = t.createTBody();
    data.checks.forEach((c) => {
      const tr = body.insertRow();
      tr.insertCell().textContent = c.words;
      tr.insertCell().textContent = c.damage.toPrecision(4);
      tr.insertCell().textContent = c.damage_design.toPrecision(4);
      tr.insertCell().textContent = c.life === null ? "unlimited" : c.life.toPrecision(4);
    });
    $("d-figure").innerHTML = data.svg;
    $("d-result").hidden = false;
    $("d-status").textContent = "";
  } catch (e) {
    $("d-status").textContent = "";
    show("d-error", e.message);
  } finally {
    $("d-check").disabled = false;
  }
}

// ---- wiring ----
function groupChanged() {
  const g = $("group").value;
  $("group-fields").hidden = g === "free";
  $("free-fields").hidden = g !== "free";
  document.querySelectorAll(".dual-only").forEach((e) => { e.hidden = g === "single"; });
  document.querySelectorAll(".axle-only").forEach((e) => { e.hidden = !(g === "tandem" || g === "tridem"); });
}

function pointsChanged() {
  const grid = $("points-mode").value === "grid";
  $("grid-fields").hidden = !grid;
  $("list-fields").hidden = grid;
}

function plotChanged() {
  document.querySelectorAll(".profile-only").forEach((e) => { e.hidden = $("plot-kind").value !== "profile"; });
}

const LOAD_FIELDS = ["P", "a", "x", "y", "Qx", "Qy"];
const LAYER_FIELDS = ["E", "nu", "h", "slip", "shear_spring"];

function start() {
  const fields = ["E", "nu", "h", "slip"];
  const springFields = LAYER_FIELDS;
  const materials = { material: [["", "(not said)"], ["asphalt", "asphalt"], ["cemented", "cemented"],
                                  ["granular", "granular"], ["subgrade", "subgrade"]] };
  const designFields = [...fields, "material"];
  [[3000, 0.35, 150, 0, "asphalt"], [300, 0.4, 300, 0, "granular"], [50, 0.45, "", 0, "subgrade"]].forEach((l) => {
    addRow("layers", [...l.slice(0, 4), ""], springFields);
    addRow("bc-layers", l, designFields, materials);  // the material gives the fit its bounds
  });
  [[4000, 0.35, 180, 0, "asphalt"], [300, 0.4, 300, 0, "granular"], [70, 0.45, "", 0, "subgrade"]]
    .forEach((l) => addRow("d-layers", l, designFields, materials));
  const axleTypes = { axle: [["steering", "steering"], ["single", "single"], ["tandem", "tandem"], ["tridem", "tridem"]] };
  const axleFields = ["axle", "load", "passes"];
  [["steering", 50, 60000], ["single", 80, 40000], ["single", 100, 10000], ["tandem", 160, 20000], ["tandem", 190, 5000]]
    .forEach((a) => addRow("d-spectrum", a, axleFields, axleTypes));
  $("d-add-layer").addEventListener("click", () => addRow("d-layers", [], designFields, materials));
  $("d-add-axle").addEventListener("click", () => addRow("d-spectrum", ["single"], axleFields, axleTypes));
  $("d-check").addEventListener("click", check);
  [[25, 150, 0, 0, 0, 0], [25, 150, 340, 0, 0, 0]].forEach((l) => addRow("loads", l, LOAD_FIELDS));
  $("add-layer").addEventListener("click", () => addRow("layers", [], springFields));
  $("bc-add-layer").addEventListener("click", () => addRow("bc-layers", [], designFields, materials));
  $("add-load").addEventListener("click", () => addRow("loads", [], LOAD_FIELDS));
  $("group").addEventListener("change", groupChanged);
  $("points-mode").addEventListener("change", pointsChanged);
  $("plot-kind").addEventListener("change", plotChanged);
  $("analyse").addEventListener("click", analyse);
  $("draw").addEventListener("click", draw);
  $("download").addEventListener("click", () => { if (last) download("results.csv", csv(last), "text/csv"); });
  $("export").addEventListener("click", exportInput);
  $("import").addEventListener("change", (e) => { if (e.target.files[0]) importInput(e.target.files[0]); e.target.value = ""; });
  $("bc-fit").addEventListener("click", fit);
  document.querySelectorAll(".tab").forEach((b) => b.addEventListener("click", () => {
    document.querySelectorAll(".tab").forEach((x) => x.classList.toggle("active", x === b));
    document.querySelectorAll(".panel").forEach((p) => { p.hidden = p.id !== b.dataset.tab; });
  }));
  groupChanged();
  pointsChanged();
  plotChanged();
}

start();
