import type { Catalogue } from './catalogue'

// Spanish: the default language and the fallback of every other catalogue.
const es: Catalogue = {
  app: {
    tagline: 'Tu propio compañero de dictado · 100% local · privado',
  },
  header: {
    language: 'Idioma',
  },
  status: {
    listening: '🦜 Escuchando… (suelta la tecla)',
    transcribing: '✏️ Transcribiendo…',
    delivering: '✍️ Pegando texto al cursor…',
    ready: '🦜 Listo para escuchar',
  },
  model: {
    section: '📋 Modelo',
    quality: 'Calidad',
    language: 'Idioma origen',
    output: 'Salida',
    vad: 'Filtro VAD (recorta silencios)',
    vad_hint:
      '💡 VAD detecta voz y descarta silencios al inicio/final. <strong>Recomendado OFF si dictas frases cortas</strong> (puede cortar palabras al principio). ON si grabas audios largos.',
    first_download_hint:
      '💡 La primera vez que uses un modelo, se descarga automáticamente. No hace falta que hagas nada.',
    keep: 'Mantener el modelo en memoria',
    keep_off: 'No (se libera tras cada dictado)',
    keep_5m: '5 minutos',
    keep_30m: '30 minutos',
    keep_always: 'Siempre',
    keep_hint:
      '💡 Un modelo ya cargado responde al instante; se carga mientras hablas y se libera tras ese tiempo sin uso.',
  },
  behavior: {
    section: '🎛️ Comportamiento',
    ptt_key: 'Tecla activación',
    ptt_hint:
      '💡 Mantén pulsada esta tecla y habla. Suelta para transcribir. El texto se pega donde tengas el cursor.',
    clipboard: 'Copiar al portapapeles',
    autotype: 'Auto-pegar tras transcribir',
    paste_shortcut: 'Atajo de pegado',
    paste_shortcut_auto: 'Automático (según la aplicación)',
    typewriter: 'Efecto máquina de escribir',
    show_status_tags: 'Mostrar etiquetas de estado arriba',
    status_tags_hint:
      '💡 Banner superior "🦜 Escuchando…" y "✏️ Transcribiendo…". Apágalo si prefieres UI más minimal.',
  },
  microphone: {
    label: 'Micrófono',
    system_default: 'Predeterminado del sistema',
    no_voice: 'No se oyó ninguna voz',
  },
  vocabulary: {
    section: '📝 Vocabulario personalizado',
    placeholder:
      "Palabras técnicas, nombres propios, signos para que el modelo los reconozca mejor.\nEj: 'Irune Calvet, Bruno Escalante, ¿Qué tal? ¡Perfecto!'",
    hint: '💡 Sesga al modelo Whisper hacia tu jerga + signos de puntuación. <strong>NO se añade al texto final</strong>, solo ayuda a transcribir mejor.',
  },
  autotext: {
    section: '✨ Texto automático',
    prefix_label: 'Prefijo (se añade al inicio del texto transcrito)',
    prefix_placeholder: "Ej: 'Eres un asistente útil. Responde:'",
    suffix_label: 'Sufijo (se añade al final)',
    suffix_placeholder: "Ej: 'Responde en máximo 3 frases.'",
    hint: '💡 Útil si dictas para una IA y quieres añadir prompt fijo al inicio o final automáticamente.',
  },
  system: {
    section: '⚙️ Sistema',
    autolaunch: 'Arrancar Quedra al iniciar sesión del SO',
    autolaunch_hint: 'Para no tener que abrir la app cada vez que arrancas el ordenador.',
    autoupdate: 'Comprobar actualizaciones automáticamente',
    autoupdate_hint:
      'Al arrancar Quedra comprueba updates.quedra.app. Si hay versión nueva, descarga + instala con tu confirmación.',
    check_updates: '🔄 Buscar actualizaciones ahora',
    checking: '⏳ Buscando…',
    downloading: '⬇ Descargando…',
    package_managed:
      'Esta copia de Quedra la instaló el gestor de paquetes del sistema: las actualizaciones llegan a través de él.',
    update_offer: 'Nueva versión disponible:',
    install: 'Instalar',
  },
  test_recording: {
    section: '🎤 Última transcripción',
    test: '🦜 Probar grabación 5s',
    recording: '🦜 Grabando...',
    empty_hint: 'Pulsa "Probar grabación 5s" abajo o mantén la tecla PTT para dictar',
    autosave_hint: 'Los cambios se guardan automáticamente al cambiar cualquier opción',
  },
  history: {
    section: '🕘 Historial',
    retention: 'Guardar dictados',
    retention_off: 'No guardar',
    retention_50: 'Los últimos 50',
    retention_500: 'Los últimos 500',
    search: 'Buscar en el historial…',
    empty: 'Aún no hay dictados guardados.',
    no_match: 'Ningún dictado coincide con la búsqueda.',
    copy: '📋 Copiar',
    paste_again: 'pegar de nuevo',
    clear: 'Borrar historial',
    damaged: 'El archivo del historial estaba dañado y se ha apartado como {path}; empieza un historial nuevo.',
    hint: '💡 Se guarda en tu carpeta de datos, solo en este ordenador.',
  },
}

export default es
