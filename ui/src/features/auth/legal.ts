/**
 * The legal documents shown at sign-up, the AI-accuracy notice and its
 * acknowledgement. The version identifiers are the ones the core sends with
 * every sign-up; the identity service refuses an account made under others.
 */
export interface LegalSection {
  heading: string;
  paragraphs?: string[];
  bullets?: string[];
}

export interface LegalDocument {
  title: string;
  version: string;
  effective: string;
  /** Where the identity service publishes the authoritative copy. */
  path: string;
  sections: LegalSection[];
}

export const TERMS: LegalDocument = {
  title: 'Terms & Conditions',
  version: '2026-10-03',
  effective: '3 October 2026',
  path: '/legal/terms',
  sections: [
    {
      heading: '1. Parties',
      paragraphs: [
        'These terms are an agreement between you (and the business you act for) and Velmora, which provides Halvern and the Velmora identity service.',
      ],
    },
    {
      heading: '2. Services Covered',
      paragraphs: ['The terms cover the Halvern desktop application, its sync platform, the identity service and any module you switch on.'],
      bullets: ['Project, commercial, safety and quality records', 'Sync between your devices and your team', 'AI assistants and reports'],
    },
    {
      heading: '3. Accounts & Identity / Age of Majority',
      paragraphs: [
        'You must be 18 or over to hold an account. Keep your password and app PIN to yourself; you are responsible for what is done with your account.',
        'Give us accurate details and keep them current. One account belongs to one person.',
      ],
    },
    {
      heading: '4. Acceptable Use',
      bullets: [
        'Do not break the law or help anyone else to.',
        'Do not try to reach data of a workspace you do not belong to.',
        'Do not overload, probe or reverse-engineer the service.',
      ],
    },
    {
      heading: '4A. No Proselytising Clause',
      paragraphs: ['The messaging, portal and directory features are for business. Do not use them to press religious or political beliefs on other users.'],
    },
    {
      heading: '4B. No Hate Speech Clause',
      paragraphs: ['Content that attacks people for who they are (race, religion, sex, sexuality, disability or origin) is not allowed and will be removed; accounts that post it may be closed.'],
    },
    {
      heading: '5. Intellectual Property',
      paragraphs: ['Your records remain yours. The software, its design and its content remain ours; you receive a licence to use them while your account is active.'],
    },
    {
      heading: '6. Subscriptions, Fees & Payments',
      paragraphs: ['Paid plans are billed in advance in Australian dollars including GST. Fees are not refundable for part periods except where the law says otherwise.'],
    },
    {
      heading: '7. Disclaimers',
      paragraphs: ['The service is provided as it is. Calculations, schedules and reports help you work; they do not replace professional advice or your own checks.'],
    },
    {
      heading: '7A. AI Output — Accuracy & User Responsibility',
      paragraphs: [
        'AI features produce suggestions from the data you give them. They can be wrong, incomplete or out of date.',
        'You must review every AI output before you rely on it, send it to anyone or use it in a contract, claim, safety document or price.',
      ],
    },
    {
      heading: '§7A (continued)',
      bullets: [
        'You remain responsible for decisions made with AI output.',
        'Do not treat AI output as engineering, legal, financial or safety advice.',
        'Tell us about output that looks harmful so that we can improve it.',
      ],
    },
    {
      heading: '8. Limitation of Liability',
      paragraphs: ['To the extent the law allows, our liability is limited to the fees you paid in the twelve months before the claim. Nothing here limits your rights under the Australian Consumer Law.'],
    },
    {
      heading: '9. Termination',
      paragraphs: ['You may close your account at any time. We may suspend or close an account that breaks these terms; you can export your records before closure.'],
    },
    {
      heading: '10. Governing Law & Disputes',
      paragraphs: ['These terms are governed by the law of New South Wales, Australia. We will try to resolve a dispute with you directly before either side goes to court.'],
    },
    {
      heading: '11. Changes & Versioning / Mandatory Re-Acceptance',
      paragraphs: ['Each version of these terms has an identifier and an effective date. When a new version changes your rights, you must accept it again before you continue to use the service.'],
    },
    {
      heading: '12. Contact',
      paragraphs: ['Questions about these terms: legal@velmora.example.'],
    },
  ],
};

export const PRIVACY: LegalDocument = {
  title: 'Privacy Policy',
  version: '2026-08-14',
  effective: '14 August 2026',
  path: '/legal/privacy',
  sections: [
    {
      heading: '1. Who We Are & Jurisdiction',
      paragraphs: ['Velmora operates Halvern from Australia and handles personal information under the Privacy Act 1988 (Cth) and the Australian Privacy Principles.'],
    },
    {
      heading: '2. Information We Collect',
      bullets: [
        'Account details: name, work email, phone (if given).',
        'Workspace records you and your team enter.',
        'Device details: name, platform and app version, for sync and security.',
      ],
    },
    {
      heading: '3. How We Use It',
      paragraphs: ['To run your account, sync your records, secure your devices, support you, and improve the product from usage totals that do not identify you.'],
    },
    {
      heading: '4. What We Do NOT Do',
      bullets: ['We do not sell personal information.', 'We do not use your records to train AI models for other customers.', 'We do not show advertising.'],
    },
    {
      heading: '5. Storage & Security',
      paragraphs: [
        'Records are encrypted in transit and stored in Australian data centres. On your device, sign-in tokens and the app PIN live in the operating system’s credential store; the PIN is kept only as a slow, salted hash.',
      ],
    },
    {
      heading: '6. Sharing & Subprocessors',
      paragraphs: ['We share information only with the subprocessors that host and support the service, under contracts that hold them to this policy, or when the law requires it.'],
    },
    {
      heading: '7. Retention',
      paragraphs: ['We keep account information while your account is open and for up to seven years afterwards where tax or building law requires records to be kept.'],
    },
    {
      heading: '8. Your Rights (Australian Privacy Principles — APPs)',
      paragraphs: ['You may ask for access to the personal information we hold about you and ask us to correct it.'],
    },
    {
      heading: '§8 (continued)',
      bullets: ['We answer requests within 30 days.', 'Access is free; we may charge a reasonable cost for large copies.', 'If we refuse, we tell you why in writing.'],
    },
    {
      heading: '9. Cross-Border Transfers',
      paragraphs: ['Some support subprocessors work outside Australia. When information leaves Australia we take reasonable steps so that it is protected as the APPs require.'],
    },
    {
      heading: '10. Cookies & Identity',
      paragraphs: ['The desktop application sets no advertising cookies. The identity service uses only the tokens needed to keep you signed in.'],
    },
    {
      heading: '11. Children / Minimum Age — 18+ Only',
      paragraphs: ['Halvern is for adults in business. We do not knowingly hold accounts of people under 18 and close any we find.'],
    },
    {
      heading: '12. Versioning & Changes',
      paragraphs: ['Each version of this policy has an identifier and an effective date. We tell you before a change that affects how your information is used takes effect.'],
    },
    {
      heading: '13. Complaints (APP 1.5)',
      paragraphs: [
        'Complain to privacy@velmora.example. We reply within 30 days. If you are not satisfied you may complain to the Office of the Australian Information Commissioner (oaic.gov.au).',
      ],
    },
  ],
};

export const AI_DISCLAIMER =
  'Halvern’s AI features can be wrong. Check every AI suggestion, estimate or document before you rely on it or send it to anyone — you stay responsible for the result (Terms & Conditions §7A).';

export const AI_ACKNOWLEDGEMENT =
  'I understand that AI output may be inaccurate and that I am responsible for reviewing it before use.';
