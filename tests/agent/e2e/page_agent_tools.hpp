// The web application's side of the agent tests: its agent state and two tools registered
// through the page's model-context interface ("echo" answers its arguments, "hang" never
// answers). Run in window `main` as a page scenario; the shell's start script reports them and
// runs the calls.
#pragma once

namespace quelt::agent::testing {

inline constexpr const char *kPageAgentTools = R"JS(
window.__queltAgentTools = () => ({switchedOn: true, locked: false});
navigator.modelContext.registerTool({name: "echo", description: "Echoes",
  inputSchema: {type: "object"}, execute: async (args) => ({echo: args})});
navigator.modelContext.registerTool({name: "hang", execute: () => new Promise(() => {})});
return "ready";
)JS";

}  // namespace quelt::agent::testing
