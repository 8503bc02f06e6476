// The attributes on the live view's page: a row each, writable ones with a field and a Set
// button, each value checked against the attribute's description before it is sent.
'use strict';

function rangeText(a) {
  return a.min !== undefined ? `${a.min} .. ${a.max}` : '';
}

function attributeRow(a) {
  const row = document.createElement('tr');
  row.dataset.name = a.name;
  const cells = [a.name, '', a.unit, rangeText(a)].map((text) => {
    const cell = document.createElement('td');
    cell.textContent = text;
    return cell;
  });
  cells[0].title = a.description;
  cells[3].className = 'range';
  let input = null;
  if (a.access === 'read-write') {
    input = document.createElement('input');
    input.id = 'attr-' + a.name;
    input.type = a.type === 'text' ? 'text' : 'number';
    if (a.min !== undefined) {
      input.min = a.min;
      input.max = a.type === 'real' ? a.max + 0.999999 : a.max;
    }
    input.step = a.type === 'integer' ? '1' : 'any';
    input.addEventListener('input', () => { state.dirty = true; });
    input.addEventListener('keydown', (e) => { if (e.key === 'Enter') write(state); });
    const set = document.createElement('button');
    set.type = 'button';
    set.id = 'set-' + a.name;
    set.textContent = 'Set';
    set.addEventListener('click', () => write(state));
    cells[1].append(input, ' ', set);
    cells[1].className = 'editable';
  }
  row.append(...cells);
  const state = {attribute: a, row, input, valueCell: cells[1], dirty: false};
  return state;
}

// Checked against the attribute's description here, and again by the server.
function write(state) {
  const a = state.attribute, text = state.input.value.trim();
  if (a.type !== 'text') {
    const v = Number(text);
    const bad = text === '' || !Number.isFinite(v) ||
                (a.type === 'integer' && !Number.isInteger(v));
    const outside = a.min !== undefined && (v < a.min || Math.trunc(v) > a.max);
    if (bad || outside) {
      const kind = a.type === 'integer' ? 'an integer' : 'a number';
      refuse(state, bad ? `${a.name}: '${text}' is not ${kind}`
                        : `${a.name}: ${text} is outside ${rangeText(a)}`);
      return;
    }
  }
  send({type: 'set', attribute: a.id, value: text});
}

function refuse(state, why) {
  $('message').textContent = why;
  if (state) {
    state.row.className = 'refused';
    state.dirty = false;
  }
}

function showValue(state, value) {
  if (state.input) {
    if (document.activeElement !== state.input && !state.dirty) state.input.value = value;
  } else {
    state.valueCell.textContent = value;
  }
}

function showAttributes(list) {
  const body = document.querySelector('#attributes tbody');
  for (const a of list) {
    let state = view.attributes.get(a.id);
    if (!state) {
      state = attributeRow(a);
      view.attributes.set(a.id, state);
      body.append(state.row);
    }
    showValue(state, a.result === 0 ? a.value : `(${a.meaning})`);
  }
}
