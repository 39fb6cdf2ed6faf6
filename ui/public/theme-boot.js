// Sets <html data-theme> before the body paints, so that the splash already
// wears the theme the person chose. The page's theme sync mirrors the theme
// setting into localStorage whenever the settings arrive; until it has done
// so once, the settings' default theme (dark) applies. A classic script
// rather than a module, because modules run only after the first paint.
(function () {
  var choice = null;
  try {
    choice = window.localStorage.getItem('halvern.theme');
  } catch (error) {
    // Storage can be switched off; the default theme then applies.
  }
  if (choice !== 'light' && choice !== 'dark' && choice !== 'system') choice = 'dark';
  var dark =
    choice === 'dark' ||
    (choice === 'system' && typeof window.matchMedia === 'function' && window.matchMedia('(prefers-color-scheme: dark)').matches);
  document.documentElement.setAttribute('data-theme', dark ? 'dark' : 'light');
})();
