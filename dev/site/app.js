// Shared script of the development pages: the conversation data, the
// conversation list, the chat view and the desktop panel.
"use strict";

const CONVERSATIONS = [
  {
    id: "1",
    name: "디자인 팀",
    messages: [
      { who: "지민", text: "새 아이콘 시안 올렸어요." },
      { who: "나", text: "좋네요! 32픽셀에서도 잘 보여요.", mine: true },
      { who: "지민", text: "그럼 이걸로 확정할게요." },
    ],
  },
  {
    id: "2",
    name: "서윤",
    messages: [
      { who: "서윤", text: "오늘 점심 같이 먹을래요?" },
      { who: "나", text: "좋아요, 12시 반에 봬요.", mine: true },
    ],
  },
  {
    id: "3",
    name: "릴리스 알림",
    messages: [
      { who: "봇", text: "0.1.4 버전이 배포되었습니다." },
      { who: "봇", text: "변경 사항: 링크 정책, 다운로드, 단일 실행." },
    ],
  },
];

function conversation(id) {
  return CONVERSATIONS.find((c) => c.id === id);
}

// The id of the conversation shown at /chats/<id>, or null elsewhere.
function currentChatId() {
  const match = /^\/chats\/([^/]+)\/?$/.exec(location.pathname);
  return match ? decodeURIComponent(match[1]) : null;
}

function renderChatList() {
  const list = document.querySelector("ul.chats");
  if (!list) return;
  const current = currentChatId();
  for (const c of CONVERSATIONS) {
    const item = document.createElement("li");
    const link = document.createElement("a");
    link.href = "/chats/" + encodeURIComponent(c.id);
    link.id = "chat-link-" + c.id;
    if (c.id === current) link.classList.add("current");
    const name = document.createElement("span");
    name.className = "name";
    name.textContent = c.name;
    const last = document.createElement("span");
    last.className = "last";
    last.textContent = c.messages[c.messages.length - 1].text;
    link.append(name, last);
    item.append(link);
    list.append(item);
  }
}

function renderChat() {
  const view = document.getElementById("chat");
  if (!view) return;
  const id = currentChatId();
  const c = conversation(id);
  const title = document.getElementById("chat-title");
  const box = view.querySelector(".messages");
  if (!c) {
    title.textContent = "대화 #" + id;
    box.textContent = "이 대화는 아직 메시지가 없습니다.";
    return;
  }
  title.textContent = c.name;
  document.title = c.name + " · Quillaberg 개발 서버";
  for (const m of c.messages) appendMessage(box, m);

  const form = document.querySelector("form.compose");
  form.addEventListener("submit", (event) => {
    event.preventDefault();
    const input = form.querySelector("input");
    if (!input.value.trim()) return;
    appendMessage(box, { who: "나", text: input.value, mine: true });
    input.value = "";
  });
}

function appendMessage(box, m) {
  const div = document.createElement("div");
  div.className = "message" + (m.mine ? " mine" : "");
  const who = document.createElement("span");
  who.className = "who";
  who.textContent = m.who;
  div.append(who, document.createTextNode(m.text));
  box.append(div);
}

// What the desktop program tells the page about itself, if anything.
function desktopInfo() {
  const info = window.__QUILLABERG_DESKTOP__;
  if (info === undefined) return { present: false };
  return { present: true, version: info.version, frozen: Object.isFrozen(info) };
}

function renderDesktopPanel() {
  const panel = document.getElementById("desktop-status");
  if (!panel) return;
  const info = desktopInfo();
  const badge = document.createElement("span");
  const detail = document.createElement("span");
  if (info.present) {
    badge.className = "badge yes";
    badge.textContent = "데스크톱 앱에서 실행 중";
    detail.textContent = "__QUILLABERG_DESKTOP__.version = " + info.version + (info.frozen ? " (고정됨)" : "");
  } else {
    badge.className = "badge no";
    badge.textContent = "브라우저에서 실행 중";
    detail.textContent = "__QUILLABERG_DESKTOP__ 없음";
  }
  panel.replaceChildren(badge, detail);
  panel.dataset.present = String(info.present);
}

// Calls a page command through the desktop program and shows what came back.
async function runCommand(command, args) {
  const out = document.getElementById("command-result");
  const ipc = window.__QUILLABERG_IPC__;
  if (!ipc) {
    out.textContent = "브라우저에서는 명령을 부를 수 없습니다.";
    return;
  }
  try {
    out.textContent = command + " → " + JSON.stringify(await ipc.invoke(command, args));
  } catch (error) {
    out.textContent = command + " ✕ " + error;
  }
}

function wirePageCommands() {
  for (const button of document.querySelectorAll("button[data-command]")) {
    const args = button.dataset.args ? JSON.parse(button.dataset.args) : {};
    button.addEventListener("click", () => runCommand(button.dataset.command, args));
  }
  const out = document.getElementById("command-result");
  const alertButton = document.getElementById("page-alert");
  if (alertButton) alertButton.addEventListener("click", () => alert("개발 서버에서 보낸 알림 상자입니다."));
  const confirmButton = document.getElementById("page-confirm");
  if (confirmButton) {
    confirmButton.addEventListener("click", async () => {
      // In the desktop program confirm answers a Promise; in a browser, a boolean.
      const answer = await confirm("계속할까요?");
      out.textContent = "confirm → " + answer;
    });
  }
}

// The desktop program calls this with the conversation id of a clicked
// notification. The development page does not navigate: it shows which
// conversation was asked for, and keeps every call (id and wall-clock time in
// milliseconds) in window.__openedChats for the tests.
window.__openedChats = [];
window.__QUILLABERG_OPEN_CHAT__ = function (id) {
  window.__openedChats.push({ id: String(id), at: performance.timeOrigin + performance.now() });
  const show = () => {
    let banner = document.getElementById("opened-chat");
    if (!banner) {
      banner = document.createElement("div");
      banner.id = "opened-chat";
      banner.className = "opened-chat";
      document.body.prepend(banner);
    }
    const c = conversation(String(id));
    banner.textContent = "알림에서 연 대화: " + (c ? c.name + " " : "") + "(#" + id + ")";
    banner.dataset.id = String(id);
  };
  if (document.body) show();
  else document.addEventListener("DOMContentLoaded", show);
};

document.addEventListener("DOMContentLoaded", () => {
  wirePageCommands();
  renderChatList();
  renderChat();
  renderDesktopPanel();
  const login = document.getElementById("login-form");
  if (login) {
    // The development server keeps no accounts: any sign-in goes back to the list.
    login.addEventListener("submit", (event) => {
      event.preventDefault();
      location.assign("/");
    });
  }
  for (const button of document.querySelectorAll("button[data-open]")) {
    button.addEventListener("click", () => window.open(button.dataset.open));
  }
});
