-- Version 6 (seed_email_domains): moves the three demo users' e-mail addresses
-- onto reserved example domains (RFC 2606) so the demo never points at a real
-- mailbox. Users are matched by their seeded ids.

UPDATE users SET email = 'dana.whitlock@corbelstone.example'
 WHERE id = 'usr-dana-whitlock';

UPDATE users SET email = 'marco.feeney@corbelstone.example'
 WHERE id = 'usr-marco-feeney';

UPDATE users SET email = 'priya.nandakumar@gullwater.example'
 WHERE id = 'usr-priya-nandakumar';
