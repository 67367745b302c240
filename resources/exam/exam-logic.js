// The in-app exam page's rules, without the page: which questions there are, what each answer
// message says, where the student is. Loaded by the page and by the page's tests under node.
"use strict";

(function (root) {
  var KINDS = ["mcq", "bool", "text", "file", "record_audio", "record_video"];
  var KIND_NAMES = {
    mcq: "Multiple choice", bool: "True or false", text: "Written answer", file: "File to hand in",
    record_audio: "Spoken answer", record_video: "Filmed answer"
  };

  function text(value) {
    return typeof value === "string" ? value : (value === undefined || value === null ? "" : String(value));
  }

  // The questions of the exam data the client hands over; anything unusable is left out.
  function readExam(data) {
    if (!data || typeof data !== "object")
      throw new Error("The exam data could not be read.");
    var list = Array.isArray(data.questions) ? data.questions : [];
    var questions = [];
    var seen = {};
    list.forEach(function (q) {
      if (!q || typeof q !== "object")
        return;
      var id = text(q.id);
      var type = text(q.type);
      if (!id || seen[id] || KINDS.indexOf(type) < 0)
        return;
      seen[id] = true;
      var options = Array.isArray(q.options) ? q.options.map(text) : [];
      questions.push({ id: id, type: type, text: text(q.question), options: options, multiple: type === "mcq" && q.multiple === true });
    });
    if (!questions.length)
      throw new Error("This exam has no questions.");
    return { title: text(data.title) || "Exam", questions: questions };
  }

  function Exam(data) {
    var exam = readExam(data);
    this.title = exam.title;
    this.questions = exam.questions;
    this.index = 0;
    this.answers = {};   // question id -> the student's answer as the page shows it
    this.files = {};     // question id -> the chosen file's name
    this.recorded = {};  // question id -> true once a recording was handed in
    this.recording = null; // { id, mediaType } while a recording runs
  }

  Exam.prototype.current = function () { return this.questions[this.index]; };
  Exam.prototype.isLast = function () { return this.index === this.questions.length - 1; };
  Exam.prototype.progress = function () { return "Question " + (this.index + 1) + " of " + this.questions.length; };
  Exam.prototype.kindName = function (q) { return KIND_NAMES[q.type]; };
  Exam.prototype.go = function (step) {
    var next = this.index + step;
    if (next < 0 || next >= this.questions.length || this.recording)
      return false; // a running recording is stopped first
    this.index = next;
    return true;
  };

  // The answer message for a typed or chosen answer; multiple choice with several answers is a list.
  Exam.prototype.answer = function (q, value) {
    var answer = q.multiple ? (Array.isArray(value) ? value.map(text) : []) : text(value);
    this.answers[q.id] = answer;
    return { channel: "studentAnswers", body: { questionId: q.id, questionType: q.type, studentAnswer: answer } };
  };
  // The end is asked for on its own: an answer never travels with it.
  Exam.prototype.finish = function () {
    return { channel: "studentAnswers", body: { isLastQuestion: 1 } };
  };
  Exam.prototype.mediaType = function (q) { return q.type === "record_video" ? "video" : "audio"; };
  Exam.prototype.startRecording = function (q) {
    if (this.recording)
      return null;
    this.recording = { id: q.id, mediaType: this.mediaType(q) };
    return { channel: "startRecording", body: { questionId: q.id, mediaType: this.recording.mediaType } };
  };
  Exam.prototype.stopRecording = function (q) {
    if (!this.recording || this.recording.id !== q.id)
      return null;
    var mediaType = this.recording.mediaType;
    this.recording = null;
    this.lastStopped = q.id;
    return { channel: "stopRecording", body: { questionId: q.id, mediaType: mediaType } };
  };
  Exam.prototype.chooseFile = function (q) {
    this.choosing = q.id;
    return { channel: "fileUpload", body: { questionId: q.id, mediaType: q.type } };
  };
  // The client's word that a recording was handed in (its file and kind).
  Exam.prototype.recordingDone = function (url, mediaType) {
    var type = mediaType === "video" ? "record_video" : "record_audio";
    var last = this.lastStopped;
    var q = this.questions.filter(function (x) { return x.id === last && x.type === type; })[0];
    if (!q)
      return null;
    this.recorded[q.id] = text(url);
    return q;
  };
  Exam.prototype.fileChosen = function (name) {
    var q = this.questions.filter(function (x) { return x.id === this.choosing; }, this)[0];
    if (!q)
      return null;
    this.files[q.id] = text(name);
    return q;
  };

  var api = { Exam: Exam, readExam: readExam, KINDS: KINDS };
  if (typeof module !== "undefined" && module.exports)
    module.exports = api;
  else
    root.ExamLogic = api;
})(this);
