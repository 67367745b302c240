// The in-app exam page: shows one question at a time and talks to the client only through
// its message channels (webkit.messageHandlers.<name>.postMessage with a JSON text). Every
// text from the exam data is shown as plain text (textContent), never as markup.
"use strict";

(function () {
  var exam = null;

  function $(id) { return document.getElementById(id); }

  function post(message) {
    if (!message)
      return;
    var handlers = window.webkit && window.webkit.messageHandlers;
    var channel = handlers && handlers[message.channel];
    if (channel)
      channel.postMessage(JSON.stringify(message.body));
  }

  function el(tag, attributes, content) {
    var e = document.createElement(tag);
    Object.keys(attributes || {}).forEach(function (k) {
      if (k === "className") e.className = attributes[k];
      else e.setAttribute(k, attributes[k]);
    });
    if (content !== undefined)
      e.textContent = content;
    return e;
  }

  function status(textContent, isError) {
    var s = $("status");
    s.textContent = textContent;
    s.className = isError ? "status error" : "status";
    s.hidden = !textContent;
  }

  function choice(q, type, name, value, label, checked, onChange) {
    var id = "answer-" + q.id + "-" + value;
    var input = el("input", { type: type, name: name, id: id, value: value });
    input.checked = checked;
    input.addEventListener("change", onChange);
    var wrap = el("label", { className: "choice", "for": id });
    wrap.appendChild(input);
    wrap.appendChild(el("span", {}, label));
    return wrap;
  }

  function choices(q, body) {
    body.appendChild(el("p", { className: "hint", id: "hint" }, q.multiple ? "Choose every answer that applies." : "Choose one answer."));
    var group = el("fieldset", { "aria-labelledby": "question-heading", "aria-describedby": "hint" });
    var saved = exam.answers[q.id];
    var options = q.type === "bool" ? [["true", "True"], ["false", "False"]] : q.options.map(function (o) { return [o, o]; });
    options.forEach(function (pair) {
      var checked = q.multiple ? Array.isArray(saved) && saved.indexOf(pair[0]) >= 0 : saved === pair[0];
      group.appendChild(choice(q, q.multiple ? "checkbox" : "radio", "answer-" + q.id, pair[0], pair[1], checked, function () {
        var picked = Array.prototype.slice.call(group.querySelectorAll("input"))
          .filter(function (i) { return i.checked; }).map(function (i) { return i.value; });
        post(exam.answer(q, q.multiple ? picked : picked[0]));
      }));
    });
    body.appendChild(group);
  }

  function written(q, body) {
    var area = el("textarea", { id: "answer-" + q.id, "aria-labelledby": "question-heading" });
    area.value = typeof exam.answers[q.id] === "string" ? exam.answers[q.id] : "";
    var timer = null;
    // Typing is sent once it pauses, and whatever is there when the student moves on.
    function send() {
      if (timer) clearTimeout(timer);
      timer = null;
      // A question passed by without a word is not answered with an empty text.
      var before = typeof exam.answers[q.id] === "string" ? exam.answers[q.id] : "";
      if (before !== area.value)
        post(exam.answer(q, area.value));
    }
    area.addEventListener("input", function () {
      if (timer) clearTimeout(timer);
      timer = setTimeout(send, 800);
    });
    area.addEventListener("blur", send);
    body.appendChild(area);
  }

  function fileAnswer(q, body) {
    var row = el("div", { className: "actions" });
    var button = el("button", { type: "button", id: "choose", className: "primary", "aria-label": "Choose a file" }, "Choose a file");
    button.addEventListener("click", function () { post(exam.chooseFile(q)); });
    row.appendChild(button);
    body.appendChild(row);
    var note = el("p", { className: "note", id: "note", "aria-live": "polite" });
    note.textContent = exam.files[q.id] ? "Chosen: " + exam.files[q.id] : "No file chosen yet.";
    body.appendChild(note);
  }

  function recordingAnswer(q, body) {
    var row = el("div", { className: "actions" });
    var recording = exam.recording && exam.recording.id === q.id;
    var start = el("button", { type: "button", id: "start", className: "primary", "aria-label": "Start recording" }, "Start recording");
    var stop = el("button", { type: "button", id: "stop", "aria-label": "Stop recording" }, "Stop recording");
    start.disabled = !!exam.recording;
    stop.disabled = !recording;
    start.addEventListener("click", function () {
      var message = exam.startRecording(q);
      if (!message) return;
      post(message);
      render("stop");
    });
    stop.addEventListener("click", function () {
      var message = exam.stopRecording(q);
      if (!message) return;
      post(message);
      render("start");
    });
    row.appendChild(start);
    row.appendChild(stop);
    body.appendChild(row);
    var note = el("p", { className: recording ? "note recording" : "note", id: "note", "aria-live": "polite" });
    note.textContent = recording ? "Recording\u2026 press Stop recording when you are done."
      : exam.recorded[q.id] ? "Your recording has been handed in. You may record it again."
      : "Not recorded yet.";
    body.appendChild(note);
  }

  // Shows the current question; `focusId` names the control to put the keyboard on (else the question).
  function render(focusId) {
    var q = exam.current();
    var section = $("question");
    var children = [];
    children.push(el("p", { className: "kind" }, exam.kindName(q)));
    var heading = el("h2", { id: "question-heading", tabindex: "-1" }, q.text);
    children.push(heading);
    var body = el("div", { className: "answer" });
    if (q.type === "mcq" || q.type === "bool") choices(q, body);
    else if (q.type === "text") written(q, body);
    else if (q.type === "file") fileAnswer(q, body);
    else recordingAnswer(q, body);
    children.push(body);
    section.replaceChildren.apply(section, children);
    section.hidden = false;
    $("progress").textContent = exam.progress();
    $("previous").disabled = exam.index === 0 || !!exam.recording;
    var next = $("next");
    next.disabled = !!exam.recording;
    next.textContent = exam.isLast() ? "Finish exam" : "Next";
    next.setAttribute("aria-label", exam.isLast() ? "Finish exam" : "Next question");
    ((focusId && $(focusId)) || heading).focus();
  }

  function leaveQuestion() {
    var area = document.querySelector("textarea");
    if (area && area.dispatchEvent)
      area.dispatchEvent(new Event("blur"));
  }

  function move(step) {
    if (!exam) return;
    leaveQuestion();
    if (step > 0 && exam.isLast()) {
      post(exam.finish());
      return;
    }
    if (exam.go(step)) render();
  }

  window.startExam = function (data) {
    try {
      exam = new ExamLogic.Exam(data);
    } catch (e) {
      exam = null;
      $("question").hidden = true;
      status(e.message, true);
      return;
    }
    $("title").textContent = exam.title;
    document.title = exam.title;
    status("");
    render();
  };

  window.setRemainingTime = function (value) {
    $("remaining").textContent = "Remaining time: " + String(value);
  };

  window.videoAndAudioFile = function (url, mediaType) {
    var q = exam && exam.recordingDone(url, mediaType);
    if (q && exam.current().id === q.id) render("start");
  };

  // The client could not start the recording (it has shown why).
  window.recordingFailed = function (questionId) {
    if (exam && exam.recording && exam.recording.id === String(questionId)) {
      exam.recording = null;
      render("start");
    }
  };

  window.getFileName = function (name) {
    if (!exam) return;
    var q = exam.fileChosen(name);
    if (q && exam.current().id === q.id) {
      $("note").textContent = "Chosen: " + String(name);
    }
  };

  function ready() {
    $("previous").addEventListener("click", function () { move(-1); });
    $("next").addEventListener("click", function () { move(1); });
    // Alt+Left and Alt+Right move between questions from anywhere on the page.
    document.addEventListener("keydown", function (e) {
      if (!e.altKey) return;
      if (e.key === "ArrowRight") { e.preventDefault(); move(1); }
      if (e.key === "ArrowLeft") { e.preventDefault(); move(-1); }
    });
  }

  if (document.readyState === "loading") document.addEventListener("DOMContentLoaded", ready);
  else ready();
})();
