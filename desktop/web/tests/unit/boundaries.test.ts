// The folder rule of the lint step, on imports as the interface's files write them.
import path from 'node:path'
import { describe, it } from 'vitest'
import { RuleTester, type Rule } from 'eslint'
import tseslint from 'typescript-eslint'
import boundaries from '../../eslint/boundaries.js'

RuleTester.describe = describe
RuleTester.it = it
RuleTester.itOnly = it.only

const src = path.resolve(__dirname, '../../src')
const at = (file: string) => path.join(src, file)
const tester = new RuleTester({ languageOptions: { parser: tseslint.parser, sourceType: 'module' } })
const rule = boundaries.rules!['feature-boundaries'] as Rule.RuleModule

tester.run('feature-boundaries', rule, {
  valid: [
    // A feature's own files and the shared folders.
    { filename: at('features/home/view.ts'), code: "import { a } from './api'; import { b } from '../../app/state'; import { c } from '../../ui/format'; import { d } from '../../native/core'; import { e } from '../../auth'" },
    // The typed calls of a feature and of remote/ use the client.
    { filename: at('features/home/api.ts'), code: "import { apiClient, apiPath } from '../../remote'" },
    { filename: at('remote/consents.ts'), code: "import { apiClient } from '.'" },
    // Types and the path helper carry no call.
    { filename: at('features/home/view.ts'), code: "import type { ApiClient } from '../../remote/client'; import { type ApiClient as C } from '../../remote/client'; import { apiPath, ApiError } from '../../remote'" },
    { filename: at('app/account.ts'), code: "import { getMe } from '../remote/account'" },
    // Files outside src/ (tests, configuration) are not checked.
    { filename: path.resolve(src, '../tests/unit/x.test.ts'), code: "import { apiClient } from '../../src/remote'" },
  ],
  invalid: [
    { filename: at('features/home/view.ts'), code: "import { granted } from '../allies/model'", errors: [{ messageId: 'otherFeature' }] },
    { filename: at('features/home/view.ts'), code: "const v = () => import('../protection/SettingsView.vue')", errors: [{ messageId: 'otherFeature' }] },
    { filename: at('features/home/api.ts'), code: "export { getDevices } from '../protection/api'", errors: [{ messageId: 'otherFeature' }] },
    { filename: at('features/home/view.ts'), code: "import { apiClient } from '../../remote'", errors: [{ messageId: 'client' }] },
    { filename: at('features/home/model.ts'), code: "import * as remote from '../../remote/index'", errors: [{ messageId: 'client' }] },
    { filename: at('app/App.vue.ts'), code: "import { apiClient } from '../remote'", errors: [{ messageId: 'client' }] },
    { filename: at('app/x.ts'), code: "import { createApiClient } from '../remote/client.ts'", errors: [{ messageId: 'client' }] },
    { filename: at('app/x.ts'), code: "void import('../remote')", errors: [{ messageId: 'client' }] },
    { filename: at('ui/x.ts'), code: "export { apiClient } from '../remote'", errors: [{ messageId: 'client' }] },
    { filename: at('features/home/view.ts'), code: "import { apiClient } from '../allies/../../remote'", errors: [{ messageId: 'client' }] },
  ],
})
