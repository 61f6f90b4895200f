window.__relayFileRan = "foreign-frame.js of the test build";
