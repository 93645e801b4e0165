"use strict";
// The search page: a picture in (drop, paste, file or address), the service's candidates out,
// each with its still, its preview playing and its links. No library: plain DOM.
(function () {
  const texts = {
    en: {
      heading: "Which film is this picture from?",
      drop: "Drop a picture here, paste it with Ctrl+V, or choose a file",
      formats: "JPEG, PNG, WebP, BMP or GIF, up to 10 MB",
      urlLabel: "Or the address of a picture on the web",
      urlButton: "Search",
      yourPicture: "Your picture",
      library: "Library",
      searching: "Searching…",
      found: (count, ms) => `${count} ${count === 1 ? "film" : "films"} found in ${ms} ms.`,
      none: "No film in the library matches this picture.",
      failed: "The service could not be reached.",
      notPicture: "That is not a picture.",
      at: "at",
      scene: "scene",
      similarity: "similarity",
      title: "Title", year: "Year", duration: "Duration", director: "Director", country: "Country",
      genre: "Genre", screenList: "Screen list", results: "Results", language: "Language",
      sample: "Sample 1", ofSamples: "of 100.",
      empty: "The library is empty: index some videos with hollowmere-index.",
      counts: (films, frames) => `${films} films, ${frames} described frames.`,
    },
    ru: {
      heading: "Из какого фильма этот кадр?",
      drop: "Перетащите сюда картинку, вставьте её (Ctrl+V) или выберите файл",
      formats: "JPEG, PNG, WebP, BMP или GIF, до 10 МБ",
      urlLabel: "Или адрес картинки в интернете",
      urlButton: "Искать",
      yourPicture: "Ваша картинка",
      library: "Фильмотека",
      searching: "Ищем…",
      found: (count, ms) => `Найдено фильмов: ${count}, за ${ms} мс.`,
      none: "Ни один фильм фильмотеки не подходит к этой картинке.",
      failed: "Сервис недоступен.",
      notPicture: "Это не картинка.",
      at: "в",
      scene: "сцена",
      similarity: "сходство",
      title: "Название", year: "Год", duration: "Длительность", director: "Режиссёр", country: "Страна",
      genre: "Жанр", screenList: "Раскадровка", results: "Результаты", language: "Язык",
      sample: "Образец 1", ofSamples: "из 100.",
      empty: "Фильмотека пуста: добавьте видео командой hollowmere-index.",
      counts: (films, frames) => `Фильмов: ${films}, описанных кадров: ${frames}.`,
    },
  };
  const storageKey = "hollowmere-language";
  const $ = (id) => document.getElementById(id);
  let language = pickLanguage();
  let lastAnswer = null;
  let lastPicture = null;
  let searches = 0; // only the latest search may show its answer

  function pickLanguage() {
    const asked = new URLSearchParams(location.search).get("lang");
    if (asked in texts) return asked;
    try {
      const stored = localStorage.getItem(storageKey);
      if (stored in texts) return stored;
    } catch (e) { /* storage may be off */ }
    // The service chose by the browser's Accept-Language.
    return document.documentElement.lang in texts ? document.documentElement.lang : "en";
  }

  function applyLanguage() {
    const t = texts[language];
    document.documentElement.lang = language;
    for (const element of document.querySelectorAll("[data-text]")) {
      const text = t[element.dataset.text];
      if (typeof text === "string") element.textContent = text;
    }
    for (const element of document.querySelectorAll("[data-films]"))
      element.textContent = t.counts(element.dataset.films, element.dataset.frames);
    $("results").setAttribute("aria-label", t.results);
    document.querySelector(".languages").setAttribute("aria-label", t.language);
    for (const button of document.querySelectorAll("[data-language]"))
      button.setAttribute("aria-pressed", String(button.dataset.language === language));
    if (lastAnswer) showAnswer(lastAnswer);
  }

  function timeCode(seconds) {
    const whole = Math.max(0, Math.floor(seconds));
    const h = Math.floor(whole / 3600), m = Math.floor(whole / 60) % 60, s = whole % 60;
    return `${h}:${String(m).padStart(2, "0")}:${String(s).padStart(2, "0")}`;
  }

  function status(text, isError) {
    const line = $("status");
    line.textContent = text;
    line.classList.toggle("error", Boolean(isError));
  }

  function outsideLink(value, base) {
    if (!value) return null;
    const text = String(value);
    if (/^https:\/\//.test(text)) return text;
    return /^[a-z0-9]+$/i.test(text) ? base + text + "/" : null;
  }

  // A preview that is still being cut elsewhere (503) is asked again a few times.
  function playPreview(video, source) {
    let tries = 0;
    video.addEventListener("error", () => {
      if (++tries > 4) return;
      setTimeout(() => { video.src = source; video.play().catch(() => {}); }, 1000 * tries);
    });
    video.src = source;
    video.play().catch(() => {});
  }

  function resultItem(result) {
    const t = texts[language];
    const item = $("result").content.firstElementChild.cloneNode(true);
    const video = item.querySelector("video");
    if (result.still) video.poster = result.still;
    if (result.preview) playPreview(video, result.preview);
    item.querySelector(".title").textContent = result.title || "";
    item.querySelector(".year").textContent = result.year ? `(${result.year})` : "";
    item.querySelector(".moment").textContent =
      `${t.at} ${timeCode(result.at)} · ${t.scene} ${timeCode(result.from)}–${timeCode(result.to)}` +
      (result.duration ? ` / ${timeCode(result.duration)}` : "");
    const similarity = Math.round(Number(result.similarity) || 0);
    item.querySelector(".similarity meter").value = similarity;
    item.querySelector(".similarity span").textContent = `${t.similarity} ${similarity}%`;
    const links = item.querySelector(".links");
    for (const [name, value, base] of [["IMDb", result.imdb, "https://www.imdb.com/title/"],
                                       ["Kinopoisk", result.kinopoisk, "https://www.kinopoisk.ru/film/"]]) {
      const href = outsideLink(value, base);
      if (!href) continue;
      const anchor = document.createElement("a");
      anchor.href = href;
      anchor.textContent = name;
      anchor.rel = "noopener noreferrer";
      anchor.target = "_blank";
      links.append(anchor);
    }
    return item;
  }

  function showAnswer(answer) {
    const t = texts[language];
    const list = $("results");
    list.replaceChildren(...(answer.results || []).map(resultItem));
    if (answer.results && answer.results.length)
      status(t.found(answer.results.length, Math.round(answer.took_ms || 0)));
    else
      status(t.none);
  }

  async function search(picture) {
    const t = texts[language];
    if (!picture || (picture.type && !picture.type.startsWith("image/"))) {
      status(t.notPicture, true);
      return;
    }
    lastPicture = picture;
    const ticket = ++searches;
    const query = $("query");
    if (query.src.startsWith("blob:")) URL.revokeObjectURL(query.src);
    query.src = URL.createObjectURL(picture);
    $("outcome").hidden = false;
    $("results").replaceChildren();
    lastAnswer = null;
    status(t.searching);
    try {
      const response = await fetch(`/api/v1/search?top=5&lang=${language}`, {
        method: "POST",
        headers: { "Content-Type": picture.type || "application/octet-stream" },
        body: picture,
      });
      const answer = await response.json().catch(() => ({ error: `${response.status} ${response.statusText}` }));
      if (ticket !== searches) return; // a newer search was started meanwhile
      if (!response.ok || answer.error) {
        status(answer.error || `${response.status}`, true);
        return;
      }
      lastAnswer = answer;
      showAnswer(answer);
    } catch (e) {
      if (ticket === searches) status(t.failed, true);
    }
  }

  async function searchAddress(address) {
    const t = texts[language];
    status(t.searching);
    try {
      const response = await fetch(`/api/v1/search?top=5&lang=${language}&url=${encodeURIComponent(address)}`,
                                   { method: "POST" });
      const answer = await response.json();
      if (!response.ok || answer.error) {
        status(answer.error || `${response.status}`, true);
        return;
      }
      $("query").src = address;
      $("outcome").hidden = false;
      lastAnswer = answer;
      showAnswer(answer);
    } catch (e) {
      status(t.failed, true);
    }
  }

  function firstPicture(items) {
    for (const item of items || []) {
      const file = item.kind === "file" ? item.getAsFile() : item;
      if (file && file.type && file.type.startsWith("image/")) return file;
    }
    return null;
  }

  function wire() {
    const drop = $("drop");
    const file = $("file");
    drop.addEventListener("keydown", (event) => {
      if (event.key === "Enter" || event.key === " ") {
        event.preventDefault();
        file.click();
      }
    });
    file.addEventListener("change", () => {
      if (file.files.length) search(file.files[0]);
      file.value = "";
    });
    for (const name of ["dragenter", "dragover"])
      drop.addEventListener(name, (event) => { event.preventDefault(); drop.classList.add("over"); });
    for (const name of ["dragleave", "drop"])
      drop.addEventListener(name, () => drop.classList.remove("over"));
    // A picture dropped anywhere on the page counts, not only on the box.
    document.addEventListener("dragover", (event) => event.preventDefault());
    document.addEventListener("drop", (event) => {
      event.preventDefault();
      const picture = firstPicture(event.dataTransfer.files);
      if (picture) search(picture);
      else status(texts[language].notPicture, true);
    });
    document.addEventListener("paste", (event) => {
      const picture = firstPicture(event.clipboardData && event.clipboardData.items);
      if (picture) {
        event.preventDefault();
        search(picture);
      }
    });
    if (document.documentElement.dataset.urlSearch === "true") {
      const form = $("url-form");
      form.hidden = false;
      form.addEventListener("submit", (event) => {
        event.preventDefault();
        searchAddress($("url").value);
      });
    }
    for (const button of document.querySelectorAll("[data-language]")) {
      button.addEventListener("click", () => {
        language = button.dataset.language;
        try { localStorage.setItem(storageKey, language); } catch (e) { /* storage may be off */ }
        applyLanguage();
        // The films' texts come in the language asked: ask again.
        if (lastPicture) search(lastPicture);
      });
    }
    applyLanguage();
  }

  wire();
})();
