// The interface's folder rules, checked on every relative import of src/:
// - a feature (src/features/<name>/) imports app/, native/, remote/, auth/, ui/ and its own
//   files, never another feature's;
// - only src/remote/ and the features' api.ts use the API client (the `apiClient` instance or
//   `createApiClient`); everything else reaches the server through a feature's typed calls.
// Type-only imports are free: they carry no calls.

import path from 'node:path'
import { fileURLToPath } from 'node:url'

const src = path.resolve(path.dirname(fileURLToPath(import.meta.url)), '..', 'src')
const clientModules = new Set(['remote', 'remote/index', 'remote/client'])
const clientNames = new Set(['apiClient', 'createApiClient'])

const inSrc = (file) => {
  const rel = path.relative(src, file)
  return rel.startsWith('..') || path.isAbsolute(rel) ? null : rel.split(path.sep).join('/')
}
const featureOf = (rel) => /^features\/([^/]+)\//.exec(rel)?.[1] ?? null
const mayUseClient = (rel) => rel.startsWith('remote/') || /^features\/[^/]+\/api\.ts$/.test(rel)
const moduleName = (rel) => rel.replace(/\.(ts|js|vue)$/, '')

const rule = {
  meta: {
    type: 'problem',
    docs: { description: 'Keeps features apart and the API client inside remote/ and the features\' api.ts' },
    schema: [],
    messages: {
      otherFeature: 'A feature imports app/, native/, remote/, auth/ and ui/, never another feature ({{target}}).',
      client: 'Only remote/ and a feature\'s api.ts use the API client; call the feature\'s typed functions instead.',
    },
  },
  create(context) {
    const file = inSrc(context.filename)
    if (file === null) return {}
    const feature = featureOf(file)

    function check(node, source, usesClient) {
      if (typeof source !== 'string' || !source.startsWith('.')) return
      const target = inSrc(path.resolve(path.dirname(context.filename), source))
      if (target === null) return
      const other = featureOf(`${target}/`)
      if (feature !== null && other !== null && other !== feature) {
        context.report({ node, messageId: 'otherFeature', data: { target: source } })
      }
      if (clientModules.has(moduleName(target)) && !mayUseClient(file) && usesClient()) {
        context.report({ node, messageId: 'client' })
      }
    }

    const valueSpecifiers = (node) => (node.importKind === 'type' || node.exportKind === 'type' ? [] : node.specifiers ?? [])
    const namesClient = (specifier) => {
      if (specifier.importKind === 'type' || specifier.exportKind === 'type') return false
      if (specifier.type === 'ImportNamespaceSpecifier') return true
      const name = specifier.type === 'ImportSpecifier' ? specifier.imported : specifier.local
      return clientNames.has(name.type === 'Identifier' ? name.name : name.value)
    }

    return {
      ImportDeclaration: (node) => check(node, node.source.value, () => valueSpecifiers(node).some(namesClient)),
      ExportNamedDeclaration: (node) =>
        node.source && check(node, node.source.value, () => valueSpecifiers(node).some(namesClient)),
      ExportAllDeclaration: (node) => check(node, node.source.value, () => node.exportKind !== 'type'),
      // A loaded module hands out all its values.
      ImportExpression: (node) => node.source.type === 'Literal' && check(node, node.source.value, () => true),
    }
  },
}

export default { rules: { 'feature-boundaries': rule } }
