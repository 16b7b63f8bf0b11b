// The acting pages' scripts: the print dialog, the verify page's drop
// zone, the reconcile filter and the batch's live progress. Each page works
// without them (plain forms); they only make it smoother.
(function () {
  'use strict';

  function csrfToken() {
    var meta = document.querySelector('meta[name="csrf-token"]');
    return meta ? meta.getAttribute('content') : '';
  }

  // The answer of a posted form, read out of the page the server sent.
  function answerOf(html, id) {
    var doc = new DOMParser().parseFromString(html, 'text/html');
    var found = doc.getElementById(id);
    if (found) return found;
    var div = document.createElement('div');
    div.id = id;
    var error = doc.querySelector('p.error');
    div.textContent = error ? error.textContent : doc.title;
    return document.importNode(div, true);
  }

  function setUpPrint() {
    var dialog = document.getElementById('print-dialog');
    var open = document.getElementById('print');
    var form = document.getElementById('print-form');
    if (!dialog || !open || !form || typeof dialog.showModal !== 'function') return;
    // Shown in place for pages without scripts; a dialog from here on.
    dialog.close();
    open.addEventListener('click', function () { dialog.showModal(); });
    var cancel = document.getElementById('print-cancel');
    if (cancel) cancel.addEventListener('click', function () { dialog.close(); });
    form.addEventListener('submit', function (event) {
      event.preventDefault();
      var confirm = document.getElementById('print-confirm');
      if (confirm) confirm.disabled = true;
      var result = document.getElementById('print-result');
      if (!result) {
        result = document.createElement('div');
        result.id = 'print-result';
        dialog.insertAdjacentElement('afterend', result);
      }
      result.textContent = '…';
      fetch(form.action, {
        method: 'POST',
        credentials: 'same-origin',
        headers: {'X-CSRF-Token': csrfToken(), 'Content-Type': 'application/x-www-form-urlencoded'},
        body: new URLSearchParams(new FormData(form)).toString()
      }).then(function (response) {
        return response.text();
      }).then(function (html) {
        result.replaceWith(answerOf(html, 'print-result'));
      }).catch(function (error) {
        result.textContent = String(error);
      }).finally(function () {
        if (confirm) confirm.disabled = false;
        dialog.close();
      });
    });
  }

  function setUpVerify() {
    var zone = document.getElementById('verify-drop');
    var form = document.getElementById('verify-form');
    if (!zone || !form) return;
    var input = form.querySelector('input[type=file][name=pdf]');
    ['dragenter', 'dragover'].forEach(function (name) {
      zone.addEventListener(name, function (event) {
        event.preventDefault();
        zone.classList.add('dropping');
      });
    });
    zone.addEventListener('dragleave', function () { zone.classList.remove('dropping'); });
    zone.addEventListener('drop', function (event) {
      event.preventDefault();
      zone.classList.remove('dropping');
      if (!event.dataTransfer || event.dataTransfer.files.length === 0) return;
      input.files = event.dataTransfer.files;
      form.submit();
    });
  }

  function setUpReconcile() {
    var table = document.getElementById('reconcile');
    var only = document.getElementById('reconcile-only-flagged');
    var flag = document.getElementById('reconcile-flag');
    if (!table || !only || !flag) return;
    function apply() {
      var rows = table.tBodies[0] ? table.tBodies[0].rows : [];
      for (var i = 0; i < rows.length; ++i) {
        var row = rows[i];
        var flagged = row.classList.contains('flagged');
        var show = (!only.checked || flagged) && (flag.value === '' || row.getAttribute('data-flag') === flag.value);
        row.hidden = !show;
      }
    }
    only.addEventListener('change', apply);
    flag.addEventListener('change', apply);
    apply();
  }

  function setUpBatch() {
    var batch = document.getElementById('batch');
    var state = document.getElementById('batch-state');
    var progress = document.getElementById('batch-progress');
    if (!batch || !state || !progress || typeof EventSource !== 'function') return;
    if (state.getAttribute('data-state') !== 'running') return;
    var bar = document.getElementById('batch-bar');
    var events = new EventSource(batch.getAttribute('data-events'));
    function show(event) {
      var p = JSON.parse(event.data);
      progress.setAttribute('data-done', p.done);
      progress.setAttribute('data-total', p.total);
      progress.setAttribute('data-failed', p.failed);
      progress.textContent = p.text;
      if (bar) {
        bar.max = Math.max(p.total, 1);
        bar.value = p.done;
      }
      return p;
    }
    events.addEventListener('progress', show);
    events.addEventListener('ended', function (event) {
      var p = show(event);
      events.close();
      state.setAttribute('data-state', 'ended');
      state.textContent = p.state_text;
      // The manifest and the loans not printed come with the page.
      window.location.reload();
    });
  }

  function setUp() {
    setUpPrint();
    setUpVerify();
    setUpReconcile();
    setUpBatch();
  }
  if (document.readyState === 'loading') {
    document.addEventListener('DOMContentLoaded', setUp);
  } else {
    setUp();
  }
})();
