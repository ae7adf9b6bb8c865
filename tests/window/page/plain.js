// Counts the right clicks that reached the page, in the title the test reads.
let clicks = 0;
document.addEventListener('contextmenu', () => {
  document.title = `contextmenu ${++clicks}`;
});
document.title = 'ready';
