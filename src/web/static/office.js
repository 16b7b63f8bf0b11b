// The statement page's few behaviours: one page image at a time with
// navigation and zoom, and the explanation of a row fetched when the row is
// chosen. Loaded by every page; what a page lacks is left alone.
(function () {
  "use strict";

  function pageViewer() {
    var box = document.getElementById("pages");
    if (!box) return;
    var pages = box.querySelectorAll("img.page");
    var number = document.getElementById("page-number");
    var prev = document.getElementById("page-prev");
    var next = document.getElementById("page-next");
    var zoomIn = document.getElementById("zoom-in");
    var zoomOut = document.getElementById("zoom-out");
    var zooms = [0.5, 0.75, 1, 1.25, 1.5, 2, 3];
    var zoom = 2;  // index of 1: the page as wide as its column
    var current = 0;

    function show(i) {
      if (pages.length === 0) return;
      current = Math.max(0, Math.min(pages.length - 1, i));
      for (var k = 0; k < pages.length; k++) pages[k].hidden = k !== current;
      if (number) number.textContent = (current + 1) + " / " + pages.length;
      if (prev) prev.disabled = current === 0;
      if (next) next.disabled = current === pages.length - 1;
      box.setAttribute("data-page", String(current + 1));
    }
    function scale(z) {
      zoom = Math.max(0, Math.min(zooms.length - 1, z));
      for (var k = 0; k < pages.length; k++) pages[k].style.width = (zooms[zoom] * 100) + "%";
      if (zoomIn) zoomIn.disabled = zoom === zooms.length - 1;
      if (zoomOut) zoomOut.disabled = zoom === 0;
      box.setAttribute("data-zoom", String(zooms[zoom]));
    }
    if (prev) prev.addEventListener("click", function () { show(current - 1); });
    if (next) next.addEventListener("click", function () { show(current + 1); });
    if (zoomIn) zoomIn.addEventListener("click", function () { scale(zoom + 1); });
    if (zoomOut) zoomOut.addEventListener("click", function () { scale(zoom - 1); });
    box.tabIndex = 0;
    box.addEventListener("keydown", function (e) {
      if (e.key === "ArrowLeft" || e.key === "PageUp") { show(current - 1); e.preventDefault(); }
      if (e.key === "ArrowRight" || e.key === "PageDown") { show(current + 1); e.preventDefault(); }
      if (e.key === "+") scale(zoom + 1);
      if (e.key === "-") scale(zoom - 1);
    });
    show(0);
    scale(zoom);
  }

  function rowExplanations() {
    var table = document.getElementById("rows");
    var target = document.getElementById("explanation");
    if (!table || !target) return;
    var address = table.getAttribute("data-explain");
    var chosen = null;
    var asked = 0;

    function explain(row) {
      if (chosen) chosen.classList.remove("chosen");
      chosen = row;
      row.classList.add("chosen");
      var ask = ++asked;
      target.setAttribute("data-state", "loading");
      var url = address + (address.indexOf("?") < 0 ? "?" : "&") + "row=" + encodeURIComponent(row.getAttribute("data-row"));
      fetch(url, { credentials: "same-origin", headers: { "Accept": "text/html" } })
        .then(function (r) {
          return r.text().then(function (text) { return { ok: r.ok, text: text }; });
        })
        .then(function (answer) {
          if (ask !== asked) return;  // a later row was chosen meanwhile
          if (answer.ok) {
            // The server's fragment: every text in it was escaped there.
            target.innerHTML = answer.text;
          } else {
            var doc = new DOMParser().parseFromString(answer.text, "text/html");
            var error = doc.querySelector(".error");
            target.textContent = error ? error.textContent : String(answer.text).slice(0, 200);
          }
          target.setAttribute("data-state", answer.ok ? "shown" : "failed");
          target.setAttribute("data-row", row.getAttribute("data-row"));
        })
        .catch(function (e) {
          if (ask !== asked) return;
          target.textContent = String(e);
          target.setAttribute("data-state", "failed");
        });
    }
    var rows = table.querySelectorAll("tr[data-row]");
    for (var i = 0; i < rows.length; i++) rows[i].tabIndex = 0;
    table.addEventListener("click", function (e) {
      var row = e.target.closest("tr[data-row]");
      if (row) explain(row);
    });
    table.addEventListener("keydown", function (e) {
      var row = e.target.closest("tr[data-row]");
      if (row && (e.key === "Enter" || e.key === " ")) { explain(row); e.preventDefault(); }
    });
  }

  function start() {
    pageViewer();
    rowExplanations();
  }
  if (document.readyState === "loading") {
    document.addEventListener("DOMContentLoaded", start);
  } else {
    start();
  }
})();
