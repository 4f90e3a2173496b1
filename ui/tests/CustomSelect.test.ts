import { afterEach, describe, expect, it } from 'vitest'
import { mount, type VueWrapper } from '@vue/test-utils'
import { defineComponent, nextTick, ref } from 'vue'
import CustomSelect from '../src/components/CustomSelect.vue'
import { modelInfoFrom, type ModelInfo } from '../src/models'
import { modelOptions, pttKeyOptions } from '../src/options'
import { FAKE_MODELS } from './dictation-fake-bridge'

// The first six of the store's catalogue, each its own family.
const MODEL_OPTIONS = modelOptions(
  FAKE_MODELS.slice(0, 6).map((m) => modelInfoFrom(m) as ModelInfo),
  'es',
  'small',
)
const PTT_KEY_OPTIONS = pttKeyOptions()

// Two lists side by side, each bound to its own value, as in the window.
const Pair = defineComponent({
  components: { CustomSelect },
  setup() {
    return { model: ref('small'), key: ref('KEY_F12'), MODEL_OPTIONS, PTT_KEY_OPTIONS }
  },
  template: `
    <div>
      <CustomSelect class="first" v-model="model" :options="MODEL_OPTIONS" />
      <CustomSelect class="second" v-model="key" :options="PTT_KEY_OPTIONS" />
      <p class="elsewhere">elsewhere</p>
    </div>`,
})

let wrapper: VueWrapper

function mountPair(values: { model?: string; key?: string } = {}) {
  wrapper = mount(Pair, { attachTo: document.body })
  if (values.model !== undefined) (wrapper.vm as unknown as { model: string }).model = values.model
  if (values.key !== undefined) (wrapper.vm as unknown as { key: string }).key = values.key
  return wrapper
}

afterEach(() => wrapper?.unmount())

const first = () => wrapper.find('.first')
const button = (which = first()) => which.find('button.custom-select-button')
const isOpen = (which = first()) => button(which).attributes('aria-expanded') === 'true'
const model = () => (wrapper.vm as unknown as { model: string }).model
const keydownOn = async (selector: string, key: string, which = first()) => {
  const event = new KeyboardEvent('keydown', { key, bubbles: true, cancelable: true })
  which.find(selector).element.dispatchEvent(event)
  await nextTick()
  return event
}

describe('closed look', () => {
  it.each([
    { name: 'a listed value shows its label', value: 'large-v3', text: 'Large v3' },
    { name: 'an unknown value shows the placeholder', value: 'huge', text: 'Selecciona...' },
  ])('$name', async ({ value, text }) => {
    mountPair({ model: value })
    await nextTick()
    expect(button().text()).toBe(`${text}▾`)
    expect(button().attributes('aria-haspopup')).toBe('listbox')
    expect(isOpen()).toBe(false)
  })
})

describe('mouse', () => {
  it('toggles on click, shows ▴ while open and marks the bound option selected', async () => {
    mountPair()
    await button().trigger('click')
    expect(isOpen()).toBe(true)
    expect(button().text()).toContain('▴')
    const options = first().findAll('[role="option"]')
    expect(options.map((o) => o.attributes('aria-selected'))).toEqual([
      'false',
      'false',
      'true',
      'false',
      'false',
      'false',
    ])
    expect(options[2].classes()).toContain('selected')
    expect(options[0].find('.option-hint').text()).toBe('Más rápido · todos los idiomas · 74 MB · descarga al 1er uso')
    await button().trigger('click')
    expect(isOpen()).toBe(false)
  })

  it('heads each group with its name, outside the options', async () => {
    mountPair()
    await button().trigger('click')
    const items = first().findAll('[role="listbox"] > li')
    // Each model is its own family here: a heading, then its option.
    expect(items.map((li) => li.attributes('role'))).toEqual(
      Array.from({ length: 6 }, () => ['presentation', 'option']).flat(),
    )
    expect(first().findAll('li.custom-select-group').map((li) => li.text())).toEqual([
      'Whisper Tiny',
      'Whisper Base',
      'Whisper Small',
      'Whisper Medium',
      'Whisper Large v3',
      'Parakeet',
    ])
  })

  it('keeps the open list within the window on the left of its button', async () => {
    mountPair()
    const root = first().element as HTMLElement
    root.getBoundingClientRect = () => ({ right: 500, left: 380, top: 0, bottom: 40, width: 120, height: 40, x: 380, y: 0, toJSON: () => ({}) })
    await button().trigger('click')
    expect((first().find('[role="listbox"]').element as HTMLElement).style.maxWidth).toBe('min(40rem, 488px)')
  })

  it('sets the value and closes when an option is clicked', async () => {
    mountPair()
    await button().trigger('click')
    await first().findAll('[role="option"] button')[3].trigger('click')
    expect(model()).toBe('medium')
    expect(isOpen()).toBe(false)
    expect(document.activeElement).toBe(button().element)
  })

  it('closes on a click elsewhere, and opening another list closes the first', async () => {
    mountPair()
    await button().trigger('click')
    await wrapper.find('.elsewhere').trigger('click')
    expect(isOpen()).toBe(false)

    await button().trigger('click')
    await button(wrapper.find('.second')).trigger('click')
    expect(isOpen()).toBe(false)
    expect(isOpen(wrapper.find('.second'))).toBe(true)
    expect(model()).toBe('small')
  })
})

describe('keyboard', () => {
  it.each(['Enter', ' ', 'ArrowDown'])('%j on the button opens it with the default suppressed', async (key) => {
    mountPair()
    const event = await keydownOn('button.custom-select-button', key)
    expect(event.defaultPrevented).toBe(true)
    expect(isOpen()).toBe(true)
    await nextTick()
    expect(document.activeElement).toBe(first().find('[role="listbox"]').element)
  })

  it('Escape closes without changing the value and gives focus back to the button', async () => {
    mountPair()
    await keydownOn('button.custom-select-button', 'Enter')
    await keydownOn('[role="listbox"]', 'ArrowDown')
    const event = await keydownOn('[role="listbox"]', 'Escape')
    expect(event.defaultPrevented).toBe(true)
    expect(isOpen()).toBe(false)
    expect(model()).toBe('small')
    expect(document.activeElement).toBe(button().element)
  })

  it('Escape on the button closes a list opened by mouse', async () => {
    mountPair()
    await button().trigger('click')
    await keydownOn('button.custom-select-button', 'Escape')
    expect(isOpen()).toBe(false)
  })

  // The list opens on the bound option ("small", third of six).
  const moves: Array<{ keys: string[]; chosen: string }> = [
    { keys: ['ArrowDown', 'Enter'], chosen: 'medium' },
    { keys: ['ArrowUp', 'ArrowUp', ' '], chosen: 'tiny' },
    { keys: ['ArrowUp', 'ArrowUp', 'ArrowUp', 'Enter'], chosen: 'tiny' },
    { keys: ['End', 'ArrowDown', 'Enter'], chosen: 'parakeet-tdt-0.6b-v3' },
    { keys: ['Home', 'Enter'], chosen: 'tiny' },
  ]
  it.each(moves)('$keys chooses $chosen', async ({ keys, chosen }) => {
    mountPair()
    await keydownOn('button.custom-select-button', 'Enter')
    for (const key of keys) await keydownOn('[role="listbox"]', key)
    expect(model()).toBe(chosen)
    expect(isOpen()).toBe(false)
    expect(document.activeElement).toBe(button().element)
  })

  it('points the list at the active option for assistive technology', async () => {
    mountPair()
    await keydownOn('button.custom-select-button', 'Enter')
    await keydownOn('[role="listbox"]', 'ArrowDown')
    const list = first().find('[role="listbox"]')
    const active = list.find(`#${list.attributes('aria-activedescendant')}`)
    expect(active.text()).toContain('Medium')
  })

  it('Tab closes the list and keeps the value', async () => {
    mountPair()
    await keydownOn('button.custom-select-button', 'Enter')
    await keydownOn('[role="listbox"]', 'ArrowDown')
    await keydownOn('[role="listbox"]', 'Tab')
    expect(isOpen()).toBe(false)
    expect(model()).toBe('small')
  })
})
