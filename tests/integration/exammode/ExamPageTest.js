// The in-app exam page driven under node with a small stand-in for the browser's document:
// every kind of question, the messages it posts, the keyboard, and plain-text rendering.
// Usage: node ExamPageTest.js <resources/exam folder>
"use strict";

const assert = require("assert");
const fs = require("fs");
const path = require("path");
const vm = require("vm");

const folder = process.argv[2];
const html = fs.readFileSync(path.join(folder, "InAppExam.html"), "utf8");
const sources = ["exam-logic.js", "exam.js"].map((f) => fs.readFileSync(path.join(folder, f), "utf8"));

// Markup from data must never be parsed: no API that reads text as HTML or code.
for (const source of sources)
  assert.doesNotMatch(source, /innerHTML|outerHTML|insertAdjacentHTML|document\.write|\beval\(|new Function/);
for (const [, src] of html.matchAll(/(?:src|href)="([^"]+)"/g))
  assert.ok(fs.existsSync(path.join(folder, src)), `the page loads ${src}, which is missing`);

class Element {
  constructor(document, tag) {
    this.ownerDocument = document;
    this.tagName = tag.toUpperCase();
    this.attributes = {};
    this.children = [];
    this.listeners = {};
    this.text = "";
    this.hidden = false;
    this.disabled = false;
    this.checked = false;
    this.value = "";
    this.className = "";
    this.type = "";
    document.created.push(this);
  }
  get id() { return this.attributes.id || ""; }
  setAttribute(k, v) {
    this.attributes[k] = String(v);
    if (k === "type") this.type = String(v);
    if (k === "value") this.value = String(v);
  }
  getAttribute(k) { return this.attributes[k]; }
  get textContent() { return this.text + this.children.map((c) => c.textContent).join(""); }
  set textContent(v) { this.text = String(v); this.children = []; }
  appendChild(c) { this.children.push(c); c.parent = this; return c; }
  replaceChildren(...cs) { this.text = ""; this.children = []; cs.forEach((c) => this.appendChild(c)); }
  addEventListener(type, fn) { (this.listeners[type] = this.listeners[type] || []).push(fn); }
  dispatchEvent(e) { (this.listeners[e.type] || []).forEach((fn) => fn(e)); return true; }
  all() { return this.children.flatMap((c) => [c, ...c.all()]); }
  querySelectorAll(tag) { return this.all().filter((e) => e.tagName === tag.toUpperCase()); }
  querySelector(tag) { return this.querySelectorAll(tag)[0] || null; }
  focus() { this.ownerDocument.activeElement = this; }
  blur() { if (this.ownerDocument.activeElement === this) this.ownerDocument.activeElement = null; this.dispatchEvent({ type: "blur" }); }
  click() {
    if (this.disabled) return;
    if (this.tagName === "INPUT" && this.type === "checkbox") this.checked = !this.checked;
    if (this.tagName === "INPUT" && this.type === "radio") {
      this.ownerDocument.body.all().filter((e) => e.type === "radio" && e.attributes.name === this.attributes.name)
        .forEach((e) => { e.checked = false; });
      this.checked = true;
    }
    this.dispatchEvent({ type: "click" });
    if (this.tagName === "INPUT") this.dispatchEvent({ type: "change" });
  }
}

function page() {
  const document = { created: [], readyState: "complete", activeElement: null, title: "", listeners: {} };
  document.createElement = (tag) => new Element(document, tag);
  document.body = new Element(document, "body");
  // The page's own elements, by their ids in the HTML.
  for (const [, tag, id] of html.matchAll(/<(\w+)[^>]*\bid="([^"]+)"/g)) {
    const e = document.createElement(tag);
    e.setAttribute("id", id);
    const openingTag = html.match(new RegExp(`<${tag}[^>]*id="${id}"[^>]*>`))[0];
    e.disabled = /\sdisabled\b/.test(openingTag);
    e.hidden = /\shidden\b/.test(openingTag);
    document.body.appendChild(e);
  }
  document.getElementById = (id) => document.body.all().find((e) => e.id === id) || null;
  document.querySelector = (tag) => document.body.querySelector(tag);
  document.addEventListener = (type, fn) => (document.listeners[type] = document.listeners[type] || []).push(fn);
  document.key = (key, altKey) => (document.listeners.keydown || []).forEach((fn) => fn({ key, altKey, preventDefault() {} }));

  const posted = [];
  const channel = (name) => ({ postMessage: (body) => { assert.strictEqual(typeof body, "string"); posted.push({ name, body: JSON.parse(body) }); } });
  const timers = [];
  const window = {
    webkit: { messageHandlers: Object.fromEntries(["studentAnswers", "startRecording", "stopRecording", "fileUpload"].map((n) => [n, channel(n)])) },
  };
  const context = vm.createContext({
    window, document, console, Event: function (type) { this.type = type; },
    setTimeout: (fn) => { timers.push(fn); return timers.length; }, clearTimeout: () => {},
  });
  context.self = context;
  window.document = document;
  Object.setPrototypeOf(window, context);
  // The page's scripts see `window` as their global, as in the browser.
  vm.runInContext("var window = this;", context);
  context.webkit = window.webkit;
  for (const source of sources) vm.runInContext(source, context);
  const $ = (id) => document.getElementById(id);
  return { context, document, posted, timers, $, button: (id) => $(id) };
}

const hostile = "<img src=x onerror=alert(1)> & \"quotes\"";
const data = {
  class_id: 1, event_id: "E", title: "Demo <b>exam</b>",
  questions: [
    { id: "q1", type: "mcq", question: hostile, options: ["3", "4", "<i>5</i>"] },
    { id: "q2", type: "mcq", multiple: true, question: "Primes?", options: ["2", "4", "7"] },
    { id: "q3", type: "bool", question: "The sun is a star." },
    { id: "q4", type: "text", question: "Why?" },
    { id: "q5", type: "file", question: "Hand in" },
    { id: "q6", type: "record_audio", question: "Say it" },
    { id: "q7", type: "record_video", question: "Show it" },
    { id: "bad", type: "drawing", question: "unknown kinds are left out" },
    "not a question",
  ],
};

function test(name, fn) {
  try { fn(); console.log("ok - " + name); } catch (e) { console.log("not ok - " + name); console.error(e); process.exitCode = 1; }
}

test("questions, progress and time show as plain text", () => {
  const p = page();
  p.context.startExam(data);
  p.context.setRemainingTime("41:59");
  assert.strictEqual(p.$("title").textContent, "Demo <b>exam</b>");
  assert.strictEqual(p.$("question-heading").textContent, hostile);
  assert.strictEqual(p.$("progress").textContent, "Question 1 of 7");
  assert.strictEqual(p.$("remaining").textContent, "Remaining time: 41:59");
  assert.ok(!p.document.created.some((e) => e.tagName === "IMG" || e.tagName === "B" || e.tagName === "I"));
  assert.strictEqual(p.document.activeElement, p.$("question-heading"), "the keyboard starts on the question");
});

test("every kind posts its answer message and the end is asked for alone", () => {
  const p = page();
  p.context.startExam(data);
  const labels = p.$("question").querySelectorAll("input");
  assert.deepStrictEqual(labels.map((i) => i.value), ["3", "4", "<i>5</i>"]);
  labels[1].click();
  p.$("next").click();
  const boxes = p.$("question").querySelectorAll("input");
  boxes[0].click(); boxes[2].click();
  p.$("next").click();
  p.$("question").querySelectorAll("input")[0].click();
  p.$("next").click();
  const area = p.document.querySelector("textarea");
  area.value = "first"; area.dispatchEvent({ type: "input" });
  area.value = "because it's odd"; area.dispatchEvent({ type: "input" });
  p.$("next").click(); // leaving sends what is written, once
  p.$("choose").click();
  p.context.getFileName("x');alert(1);('.pdf");
  assert.strictEqual(p.$("note").textContent, "Chosen: x');alert(1);('.pdf");
  p.$("next").click();
  p.$("start").click();
  assert.ok(p.$("next").disabled && p.$("previous").disabled, "no leaving while recording");
  assert.strictEqual(p.document.activeElement, p.$("stop"));
  p.$("stop").click();
  p.context.videoAndAudioFile("file:///tmp/q6BASE.m4a", "audio");
  assert.match(p.$("note").textContent, /handed in/);
  p.$("next").click();
  assert.strictEqual(p.$("next").textContent, "Finish exam");
  p.$("start").click();
  p.context.recordingFailed("q7");
  assert.ok(!p.$("start").disabled && p.$("stop").disabled, "a recording that could not start is not shown as running");
  p.$("next").click();
  const sent = p.posted.map((m) => [m.name, m.body]);
  assert.deepStrictEqual(sent, [
    ["studentAnswers", { questionId: "q1", questionType: "mcq", studentAnswer: "4" }],
    ["studentAnswers", { questionId: "q2", questionType: "mcq", studentAnswer: ["2"] }],
    ["studentAnswers", { questionId: "q2", questionType: "mcq", studentAnswer: ["2", "7"] }],
    ["studentAnswers", { questionId: "q3", questionType: "bool", studentAnswer: "true" }],
    ["studentAnswers", { questionId: "q4", questionType: "text", studentAnswer: "because it's odd" }],
    ["fileUpload", { questionId: "q5", mediaType: "file" }],
    ["startRecording", { questionId: "q6", mediaType: "audio" }],
    ["stopRecording", { questionId: "q6", mediaType: "audio" }],
    ["startRecording", { questionId: "q7", mediaType: "video" }],
    ["studentAnswers", { isLastQuestion: 1 }],
  ]);
});

test("answers are kept when coming back, and Alt with the arrows moves between questions", () => {
  const p = page();
  p.context.startExam(data);
  p.$("question").querySelectorAll("input")[2].click();
  p.document.key("ArrowRight", true);
  assert.strictEqual(p.$("progress").textContent, "Question 2 of 7");
  p.document.key("ArrowRight", false);
  assert.strictEqual(p.$("progress").textContent, "Question 2 of 7", "arrows alone stay with the controls");
  p.document.key("ArrowLeft", true);
  assert.ok(p.$("question").querySelectorAll("input")[2].checked);
  assert.ok(p.$("previous").disabled);
});

test("unusable exam data says so", () => {
  for (const bad of [{ questions: "x" }, { questions: [{ id: "a", type: "drawing" }] }, null]) {
    const p = page();
    p.context.startExam(bad);
    assert.ok(p.$("status").className.includes("error"));
    assert.ok(p.$("question").hidden);
    p.$("next").click();
    assert.strictEqual(p.posted.length, 0);
  }
});
