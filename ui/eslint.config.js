// Lint rules of the page. Besides the usual TypeScript and React hook rules
// they keep the folders apart, so that each area of the product can grow in
// its own feature folder:
// - a feature (src/features/<area>/) imports only the bridge's index, the
//   shared code (src/shared, src/ui) and the logger, never another feature
//   and never the bridge's internals or its generated contract;
// - shared code never imports a feature.
import { defineConfig } from 'eslint/config';
import reactHooks from 'eslint-plugin-react-hooks';
import tseslint from 'typescript-eslint';

/** Folders under src/ a feature may import from (the bridge only through its index). */
const FEATURE_MAY_IMPORT = ['shared', 'ui', 'logging'];

/**
 * The boundary rules of a file `depth` folders below its feature folder.
 * Relative imports are judged by how far up they climb: one step more than
 * the depth leaves the feature folder (another feature), two steps more
 * reach src/, where only the allowed folders and the bridge's index may follow.
 */
function featureBoundaries(depth) {
  const toFeatures = `^(\\.\\./){${depth + 1}}`;
  const toSrc = `^(\\.\\./){${depth + 2}}`;
  return {
    files: [`src/features/*/${'*/'.repeat(depth)}*.{ts,tsx}`],
    rules: {
      'no-restricted-imports': [
        'error',
        {
          patterns: [
            {
              regex: `${toFeatures}(?!\\.\\./)`,
              message: 'A feature never imports another feature; move what both need to src/shared.',
            },
            {
              regex: `${toSrc}(?!(${FEATURE_MAY_IMPORT.join('|')})(/|$)|bridge(/|$))`,
              message: 'A feature imports only the bridge (its index), src/shared, src/ui and the logger.',
            },
            {
              regex: `${toSrc}bridge/`,
              message: "Import the bridge through its index ('../../bridge'), never its internals or generated files.",
            },
            {
              regex: '(^|/)features(/|$)',
              message: 'A feature never imports another feature; move what both need to src/shared.',
            },
          ],
        },
      ],
    },
  };
}

export default defineConfig(
  { ignores: ['dist/', 'node_modules/', 'src/bridge/generated/'] },
  ...tseslint.configs.recommended,
  reactHooks.configs.flat.recommended,
  {
    files: ['**/*.{ts,tsx}'],
    rules: {
      '@typescript-eslint/no-unused-vars': ['error', { argsIgnorePattern: '^_', varsIgnorePattern: '^_' }],
      '@typescript-eslint/consistent-type-imports': ['error', { fixStyle: 'inline-type-imports' }],
    },
  },
  {
    // The classic start-up script is written for any browser, without optional catch bindings.
    files: ['public/**/*.js'],
    rules: { '@typescript-eslint/no-unused-vars': ['error', { caughtErrors: 'none' }] },
  },
  ...[0, 1, 2, 3, 4].map(featureBoundaries),
  {
    files: ['src/shared/**/*.{ts,tsx}', 'src/ui/**/*.{ts,tsx}'],
    rules: {
      'no-restricted-imports': [
        'error',
        {
          patterns: [
            {
              regex: '(^|/)features(/|$)',
              message: 'Shared code never imports a feature; features build on shared code, not the other way round.',
            },
          ],
        },
      ],
    },
  },
);
