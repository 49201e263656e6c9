// The panel: progress of the stream, the level's counts and error, the slider and the number
// box that seek to a face count, Home and End, and the display switches.

function Element(id) {
  return document.getElementById(id);
}

export class Panel {
  constructor(handlers) {
    this.handlers = handlers;
    this.slider = Element('faces-slider');
    this.number = Element('faces-number');
    this.progress = Element('progress');
    this.counts = Element('counts');
    this.errorText = Element('level-error');
    this.message = Element('message');
    this.slider.addEventListener('input', () => handlers.seekFaces(Number(this.slider.value)));
    this.number.addEventListener('change', () => handlers.seekFaces(Number(this.number.value)));
    for (const [id, name] of [
      ['geomorph', 'geomorph'],
      ['smooth', 'smooth'],
      ['wireframe', 'wireframe'],
      ['checker', 'checker'],
    ]) {
      const box = Element(id);
      box.addEventListener('change', () => handlers.toggle(name, box.checked));
    }
    window.addEventListener('keydown', (event) => {
      if (event.target === this.number) return;
      if (event.key === 'Home') handlers.home();
      else if (event.key === 'End') handlers.end();
      else return;
      event.preventDefault();
    });
  }

  switchOn(name) {
    return Element(name).checked;
  }

  setRange(minFaces, maxFaces) {
    for (const input of [this.slider, this.number]) {
      input.min = String(minFaces);
      input.max = String(maxFaces);
      input.disabled = false;
    }
  }

  showLevel(state, decoder) {
    const h = decoder.header;
    this.counts.textContent = `${state.faces.toLocaleString('en')} faces, ${state.vertices.toLocaleString('en')} vertices`;
    const error = state.error;
    this.errorText.textContent = error === null ? 'level error: not in this stream' : `level error: ${error.toPrecision(4)}`;
    if (document.activeElement !== this.slider) this.slider.value = String(state.faces);
    if (document.activeElement !== this.number) this.number.value = String(state.faces);
    this.slider.max = String(h.faces);
  }

  showProgress(received, total, decoder) {
    const h = decoder.header;
    const size = (n) => (n < 1048576 ? `${(n / 1024).toFixed(1)} KiB` : `${(n / 1048576).toFixed(1)} MiB`);
    const bytes = total > 0 ? `${((100 * received) / total).toFixed(0)} % of ${size(total)}` : size(received);
    const splits = h ? `${decoder.splitCount.toLocaleString('en')} of ${h.splits.toLocaleString('en')} splits` : 'header';
    this.progress.textContent = `${decoder.complete ? 'loaded' : 'streaming'}: ${bytes}, ${splits}`;
  }

  fail(text) {
    this.message.textContent = text;
    this.message.hidden = false;
  }
}
