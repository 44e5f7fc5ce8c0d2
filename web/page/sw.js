// The page's service worker, taken where the server sends no isolation
// headers. It serves the page's own files with the cross-origin isolation
// headers that the page's shared buffers need, so that the page runs from
// any static server (one that cannot set headers), and keeps a copy of each
// file it served: when the server cannot be reached, the copies serve, and
// the page opens offline. Each file is asked of the server first, so a new
// build is seen at the next load.
"use strict";

const CACHE = "murmex-page";
// Kept at the install, so that the page opens offline after a single visit
// even with the files that it loads only when needed (the AudioWorklets at
// the first sound).
const PAGE_FILES = ["./", "page.css", "keys.js", "page.js", "audio.js", "murmex.js", "murmex.wasm",
                    "manifest.json", "icon-32.png", "icon-256.png", "icon.svg"];

self.addEventListener("install", (event) => {
    // One file that cannot be had does not stop the others (nor the install).
    event.waitUntil(caches.open(CACHE)
        .then((cache) => Promise.all(PAGE_FILES.map((file) => cache.add(file).catch(() => {}))))
        .then(() => self.skipWaiting()));
});

self.addEventListener("activate", (event) => { event.waitUntil(self.clients.claim()); });

// Headers added to a response: the page, its worker and its worklet are
// then cross-origin isolated.
function isolated(response) {
    if (response.status === 0) return response;  // an opaque response's headers cannot be read
    const headers = new Headers(response.headers);
    headers.set("Cross-Origin-Opener-Policy", "same-origin");
    headers.set("Cross-Origin-Embedder-Policy", "require-corp");
    if (new URL(response.url || "x:").pathname.endsWith(".wasm")) headers.set("Content-Type", "application/wasm");
    return new Response(response.body, {status: response.status, statusText: response.statusText, headers});
}

async function served(event) {
    const request = event.request;
    try {
        const response = await fetch(request);
        if (response.status === 200) {
            const copy = response.clone();
            event.waitUntil(caches.open(CACHE).then((cache) => cache.put(request, copy)).catch(() => {}));
        }
        return isolated(response);
    } catch (e) {
        const kept = await caches.match(request, {ignoreSearch: true});
        return kept ? isolated(kept) : Response.error();
    }
}

self.addEventListener("fetch", (event) => {
    const request = event.request;
    if (request.method !== "GET" || new URL(request.url).origin !== self.location.origin) return;
    event.respondWith(served(event));
});
