// Agent page tools: the tools that the web application registers through the page's
// model-context interface, the tool calls that the shell sends into the page, and the page's
// agent state.

const EMPTY_INPUT_SCHEMA = () => ({ type: "object", properties: {} });
const TOOL_REPORT_DELAY_MS = 30;
const AGENT_STATE_PERIOD_MS = 1000;

// A JSON deep copy, or undefined when the value has no JSON form.
function jsonCopy(value) {
  try {
    const text = JSON.stringify(value);
    return text === undefined ? undefined : JSON.parse(text);
  } catch (_) {
    return undefined;
  }
}

// Arrays element by element, objects with sorted keys, no spaces; everything else as JSON.
function canonicalJson(value) {
  if (Array.isArray(value)) return `[${value.map(canonicalJson).join(",")}]`;
  if (value !== null && typeof value === "object") {
    const keys = Object.keys(value).sort((a, b) => (a < b ? -1 : a > b ? 1 : 0));
    return `{${keys.map((key) => `${JSON.stringify(key)}:${canonicalJson(value[key])}`).join(",")}}`;
  }
  const text = JSON.stringify(value);
  return text === undefined ? "null" : text;
}

function normaliseTool(tool) {
  const out = { name: tool.name, description: typeof tool.description === "string" ? tool.description : "" };
  const schema = isPlainObject(tool.inputSchema) ? jsonCopy(tool.inputSchema) : undefined;
  out.inputSchema = isPlainObject(schema) ? schema : EMPTY_INPUT_SCHEMA();
  if (isPlainObject(tool.annotations)) {
    const annotations = jsonCopy(tool.annotations);
    if (isPlainObject(annotations)) out.annotations = annotations;
  }
  return out;
}

function toolHash(tool) {
  return canonicalJson([tool.name, tool.description, tool.inputSchema, tool.annotations === undefined ? null : tool.annotations]);
}

// The tool table of one page. send(command, args) reports to the shell (errors ignored).
function createToolTable(pageId, native, send) {
  const tools = new Map();
  let timer = null;

  function reportNow() {
    timer = null;
    send("agent_tools_changed", {
      pageId,
      native,
      tools: [...tools.values()].map((entry) => Object.assign({}, entry.tool, { hash: entry.hash })),
    });
  }

  function scheduleReport() {
    if (timer !== null) clearTimeout(timer);
    timer = setTimeout(reportNow, TOOL_REPORT_DELAY_MS);
  }

  function add(tool, signal) {
    if (!tool || typeof tool.name !== "string" || typeof tool.execute !== "function") return;
    if (signal && signal.aborted) return;
    const normalised = normaliseTool(tool);
    const entry = { tool: normalised, hash: toolHash(normalised), execute: tool.execute };
    tools.set(tool.name, entry);
    scheduleReport();
    if (signal && typeof signal.addEventListener === "function") {
      signal.addEventListener("abort", () => {
        if (tools.get(tool.name) === entry) {
          tools.delete(tool.name);
          scheduleReport();
        }
      });
    }
  }

  function remove(name) {
    if (tools.delete(name)) scheduleReport();
  }

  function replaceAll(list) {
    tools.clear();
    if (Array.isArray(list)) for (const tool of list) add(tool);
    scheduleReport();
  }

  function clear() {
    tools.clear();
    scheduleReport();
  }

  // Runs one tool call record and answers with `agent_tool_result`.
  async function call(record) {
    const rec = record || {};
    const answer = (fields) => send("agent_tool_result", Object.assign({ callId: rec.callId, pageId }, fields));
    if (rec.pageId !== pageId) {
      answer({ ok: false, stale: true, error: "Quelt was reloaded since the tools were listed." });
      return;
    }
    const entry = tools.get(rec.name);
    if (!entry) {
      answer({ ok: false, stale: true, error: `Quelt no longer offers "${rec.name}".` });
      return;
    }
    if (entry.hash !== rec.hash) {
      answer({ ok: false, stale: true, error: `"${rec.name}" changed since the tools were listed.` });
      return;
    }
    const client = {
      requestUserInteraction(callback) {
        return Promise.resolve().then(() => callback());
      },
    };
    try {
      const value = await entry.execute(rec.args === undefined || rec.args === null ? {} : rec.args, client);
      let result = jsonCopy(value);
      if (result === undefined) result = value === undefined ? null : String(value);
      answer({ ok: true, result });
    } catch (error) {
      const message = isErrorValue(error) && error.message ? error.message : String(error);
      answer({ ok: false, error: message });
    }
  }

  return { add, remove, replaceAll, clear, call, reportNow, tools };
}

// The page's agent state from the web application's `__queltAgentTools`.
function readPageAgentState(agentTools) {
  try {
    if (typeof agentTools !== "function") throw new Error("missing");
    const answer = agentTools();
    if (answer === null || answer === undefined) throw new Error("no answer");
    return { queltReady: true, switchedOn: answer.switchedOn === true, locked: answer.locked !== false };
  } catch (_) {
    return { queltReady: false, switchedOn: false, locked: true };
  }
}

function noOpModelContext() {
  return { registerTool() {}, unregisterTool() {}, provideContext() {}, clearContext() {} };
}

// Wraps the four functions of every distinct prototype of the model-context objects.
function captureModelContext(holders, table) {
  const contexts = holders.map((holder) => holder && holder.modelContext).filter(Boolean);
  const native = contexts.length > 0;
  if (!native) {
    const shared = noOpModelContext();
    for (const holder of holders) {
      if (holder) Object.defineProperty(holder, "modelContext", { value: shared, enumerable: true, configurable: true });
      contexts.push(shared);
    }
  }
  const seen = new Set();
  for (const context of contexts) {
    const proto = Object.getPrototypeOf(context) === Object.prototype ? context : Object.getPrototypeOf(context);
    if (seen.has(proto)) continue;
    seen.add(proto);
    const wrap = (name, after) => {
      const previous = proto[name];
      if (typeof previous !== "function") return;
      proto[name] = function (...args) {
        const result = previous.apply(this, args);
        after(...args);
        return result;
      };
    };
    wrap("registerTool", (tool, options) => table.add(tool, options && options.signal));
    wrap("unregisterTool", (name) => table.remove(name));
    wrap("provideContext", (context) => table.replaceAll(context && context.tools));
    wrap("clearContext", () => table.clear());
  }
  return native;
}

const agentPage = { pageId: null, table: null };

function installAgentTools() {
  agentPage.pageId = crypto.randomUUID();
  const holders = [document, navigator];
  const native = Boolean((document && document.modelContext) || (navigator && navigator.modelContext));
  agentPage.table = createToolTable(agentPage.pageId, native, report);
  captureModelContext(holders, agentPage.table);
  agentPage.table.reportNow();
  defineReadOnlyGlobal("__queltDesktopAgent", Object.freeze({ call: (record) => void agentPage.table.call(record) }));

  let lastState = "";
  const poll = () => {
    const state = readPageAgentState(window.__queltAgentTools);
    const text = JSON.stringify(state);
    if (text === lastState) return;
    lastState = text;
    report("agent_page_state", Object.assign({ pageId: agentPage.pageId }, state));
  };
  poll();
  setInterval(poll, AGENT_STATE_PERIOD_MS);
}
